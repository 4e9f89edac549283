#!/usr/bin/env python3
"""Google Benchmark's JSON output of micro_bench as Markdown tables, with the
targets the measurements bear on. Usage: micro_tables.py MICRO.json"""
import json
import sys


def load(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    return {r["name"]: r for r in runs if r.get("run_type", "iteration") == "iteration"}


def ms(run):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def rate(x):
    return f"{x / 1e6:.2f} M/s" if x >= 1e6 else f"{x / 1e3:.1f} k/s"


def main():
    runs = load(sys.argv[1])
    failed = {n: r.get("error_message", "failed") for n, r in runs.items() if r.get("error_occurred")}
    ok = {n: r for n, r in runs.items() if n not in failed}
    out = []
    targets = []

    out += ["### Index sort (Google Benchmark)", "", "| table | time per sort |", "|---|---:|"]
    for name, what in [("BM_sort_index_random_keys", "32,767 random keys"),
                       ("BM_sort_index_keys_in_order", "32,767 keys in order")]:
        if name in ok:
            out.append(f"| {what} | {ms(ok[name]):.2f} ms |")
    out.append("")

    out += ["### Lookups (Google Benchmark)", "",
            "| lookup | per second | time per lookup | probes per search | host reads per search |",
            "|---|---:|---:|---:|---:|"]
    for name, r in ok.items():
        if name.startswith("BM_find_user"):
            out.append(f"| {name[3:]} ({int(r['users'])} users) | {rate(r['items_per_second'])} "
                       f"| {ms(r) * 1e6:.0f} ns | | |")
        elif name.startswith("BM_find_conf_idx"):
            out.append(f"| {name[3:]} ({int(r['records'])} records) | {rate(r['items_per_second'])} "
                       f"| {ms(r) * 1e3:.1f} us | {r['probes_per_search']:.2f} | {r['preads_per_search']:.2f} |")
            limit = int(r["probe_limit"])
            met = r["probes_per_search"] <= limit
            targets.append(f"| {name[3:]}: at most {limit} reads per search | {r['probes_per_search']:.2f} probes, "
                           f"{r['preads_per_search']:.2f} host reads | {'met' if met else '**missed**'} |")
    out.append("")

    out += ["### Text lines (Google Benchmark)", "",
            "| line ends | read_text_line | fgets | ratio | host reads per refill |", "|---|---:|---:|---:|---:|"]
    worst = 0.0
    for arg, ends in [("1", "CR LF"), ("0", "LF")]:
        r = ok.get(f"BM_read_text_line_64MiB/crlf:{arg}")
        f = ok.get(f"BM_fgets_64MiB/crlf:{arg}")
        if r and f:
            ratio = ms(r) / ms(f)
            worst = max(worst, ratio)
            out.append(f"| {ends} | {ms(r):.1f} ms | {ms(f):.1f} ms | {ratio:.2f}x | {r['host_reads_per_refill']:.2f} |")
    out.append("")
    if worst:
        targets.insert(0, f"| read_text_line within 1.5x of fgets over 64 MiB | {worst:.2f}x "
                          f"| {'met' if worst <= 1.5 else '**missed**'} |")

    out += ["### Library targets", "", "| target | measured | |", "|---|---|---|"] + targets
    for name, message in failed.items():
        out.append(f"| {name[3:]} | not measured: {message} | |")
    out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
