// The power-cut model of the host-fault toolkit (see host_faults.h): the trace
// read back, and the states a power cut can leave after any prefix of it.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>

#include "tests/support/host_faults.h"

#include <filesystem>

#include "tests/support/scratch.h"
#include "tests/support/scratch_host.h"

namespace {

// Reads exactly length bytes or throws, so no change is ever handed on half filled. The default
// length is the size of T; a caller filling a string or vector buffer must pass the byte count
// itself.
template <typename T>
void take(FILE* in, T* value, size_t length = sizeof(T)) {
  if (fread(value, 1, length, in) != length) throw std::runtime_error("the trace ends inside a change");
}

std::string folder_of(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// Never shortens the file. A write beyond the end fills the gap with zeros: 4 bytes at offset 10
// of a 6-byte file give 14 bytes, with 6 to 9 zero.
void write_at(Bytes* file, int64_t offset, const Bytes& bytes) {
  size_t at = static_cast<size_t>(offset);
  if (file->size() < at + bytes.size()) file->resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), file->begin() + static_cast<long>(at));
}

// Takes any kind but WRITE for a resize, so callers must pass only those two kinds, the only ones
// apply puts in unsynced.
void make(Bytes* file, const FileChange& change) {
  if (change.kind == FileChange::WRITE) write_at(file, change.offset, change.bytes);
  else file->resize(static_cast<size_t>(change.length), 0);
}

// The first half of a write, as a write cut short by the power; a new length
// is set whole or not at all.
void make_torn(Bytes* file, const FileChange& change) {
  if (change.kind != FileChange::WRITE) return;
  // The half rounds down: of 5 bytes 2 arrive, of 1 byte none, though write_at still extends the
  // file to the offset.
  write_at(file, change.offset, Bytes(change.bytes.begin(), change.bytes.begin() + static_cast<long>(change.bytes.size() / 2)));
}

// How a power cut strikes one file's bytes.
enum class Strike { KEPT, LOST, ZEROED, TORN };

Bytes struck(const PowerCut::File& f, Strike strike) {
  Bytes bytes = f.synced;
  switch (strike) {
    case Strike::KEPT:
      return f.now;
    case Strike::LOST:
      return bytes;
    // With 100 bytes synced and 150 now, this gives the 100 old bytes and 50 zeros; overwrites
    // within the first 100 are lost too.
    case Strike::ZEROED:
      // The new length reached the disk, the data did not.
      bytes.resize(f.now.size(), 0);
      return bytes;
    case Strike::TORN:
      // Earlier writes are replayed whole onto the synced bytes, and only the last is torn.
      // Comparing i + 1 keeps an empty list from wrapping size() - 1 around.
      for (size_t i = 0; i + 1 < f.unsynced.size(); ++i) make(&bytes, f.unsynced[i]);
      if (!f.unsynced.empty()) make_torn(&bytes, f.unsynced.back());
      return bytes;
  }
  return bytes;
}

const char* strike_name(Strike strike) {
  switch (strike) {
    case Strike::KEPT: return "kept";
    case Strike::LOST: return "its unsynced writes lost";
    case Strike::ZEROED: return "its new length left with zeros";
    case Strike::TORN: return "its last write torn";
  }
  return "";
}

}  // namespace

// Each change is a kind byte, a counted name, offset, length and counted bytes, the numbers in the
// host's own byte order. A log that cannot be opened reads as no changes at all.
std::vector<FileChange> read_changes(const std::string& log) {
  std::vector<FileChange> changes;
  FILE* in = fopen(log.c_str(), "rb");
  if (in == nullptr) return changes;
  int c;
  // The end of the log is accepted only here, between two changes; anywhere later in the record
  // take throws.
  while ((c = fgetc(in)) != EOF) {
    FileChange change{.kind = static_cast<FileChange::Kind>(c)};
    uint32_t length;
    take(in, &length);
    change.name.resize(length);
    if (length > 0) take(in, change.name.data(), length);
    take(in, &change.offset);
    take(in, &change.length);
    take(in, &length);
    change.bytes.resize(length);
    if (length > 0) take(in, change.bytes.data(), length);
    changes.push_back(std::move(change));
  }
  fclose(in);
  return changes;
}

// The starting files count as wholly durable, names and bytes alike. WRITTEN stands for a time
// that no one has set, and such times are left out of the results.
PowerCut::PowerCut(const FileTree& start, const FileTimes& times) {
  for (const auto& [name, bytes] : start) {
    int64_t time = times.count(name) != 0 ? times.at(name) : File::WRITTEN;
    files_[name] = File{true, true, bytes, bytes, {}, time, time};
  }
}

void PowerCut::apply(const FileChange& change) {
  switch (change.kind) {
    case FileChange::CREATE: {
      // A new file behind the name; the name itself is durable only once its
      // folder is synced.
      bool name_synced = files_.count(change.name) != 0 && files_[change.name].name_synced;
      // Recreating a durable name keeps it durable but drops the old synced bytes, so a cut then
      // leaves an empty file and not the former content.
      files_[change.name] = File{true, name_synced, {}, {}, {}, File::WRITTEN, File::WRITTEN};
      break;
    }
    case FileChange::WRITE:
    case FileChange::RESIZE: {
      File& f = files_[change.name];
      f.exists = true;
      make(&f.now, change);
      f.unsynced.push_back(change);
      // A write discards a time set earlier, so a TIMES change lasts only if it follows the last
      // write.
      f.time = File::WRITTEN;
      break;
    }
    case FileChange::SYNC: {
      File& f = files_[change.name];
      // Makes bytes and time durable but not the name: a new file still vanishes in cut() until
      // its folder is synced.
      f.synced = f.now;
      f.unsynced.clear();
      f.synced_time = f.time;
      break;
    }
    case FileChange::TIMES:
      // For this kind, length carries the time in nanoseconds. It becomes durable only at the next
      // SYNC of the file.
      files_[change.name].time = change.length;
      break;
    case FileChange::SYNC_FOLDER:
      // Copying exists makes removals durable as well as creations. Only files directly in the
      // folder are reached, not those in its subfolders.
      for (auto& [name, f] : files_)
        if (folder_of(name) == change.name) f.name_synced = f.exists;
      break;
    case FileChange::REMOVE:
      // The entry stays in the map, since a cut before the folder is synced brings the file back.
      files_[change.name].exists = false;
      break;
  }
}

FileTree PowerCut::now() const {
  FileTree tree;
  for (const auto& [name, f] : files_)
    if (f.exists) tree[name] = f.now;
  return tree;
}

FileTimes PowerCut::times_now() const {
  FileTimes times;
  for (const auto& [name, f] : files_)
    if (f.exists && f.time != File::WRITTEN) times[name] = f.time;
  return times;
}

// name_synced decides here, not exists: a removed file whose folder was not synced returns with
// its synced bytes, and a new one is missing even if its bytes were synced.
CrashState PowerCut::cut() const {
  CrashState state{"every unsynced write and name lost", {}, {}};
  for (const auto& [name, f] : files_) {
    if (!f.name_synced) continue;
    state.files[name] = f.synced;
    if (f.synced_time != File::WRITTEN) state.times[name] = f.synced_time;
  }
  return state;
}

// Besides the killed process and the full loss, each state departs from now() in one file only,
// either its bytes or its name. A state equal to an earlier one is dropped, and the earlier
// description stands.
std::vector<CrashState> PowerCut::states() const {
  std::vector<CrashState> states;
  std::set<std::pair<FileTree, FileTimes>> seen;
  auto add = [&](const std::string& what, const FileTree& tree, const FileTimes& times) {
    if (seen.insert({tree, times}).second) states.push_back(CrashState{what, tree, times});
  };
  add("killed", now(), times_now());

  CrashState plain = cut();
  add(plain.what, plain.files, plain.times);

  for (const auto& [name, f] : files_) {
    if (!f.exists || f.unsynced.empty()) continue;
    for (Strike strike : {Strike::LOST, Strike::ZEROED, Strike::TORN}) {
      FileTree tree = now();
      FileTimes times = times_now();
      tree[name] = struck(f, strike);
      // Where none of the writes reached the disk, neither did their time.
      if (strike == Strike::LOST && f.synced_time != File::WRITTEN) times[name] = f.synced_time;
      add(name + " with " + strike_name(strike), tree, times);
    }
  }
  for (const auto& [name, f] : files_) {
    // Equal flags mean the folder on disk already agrees, so there is no name change to undo.
    if (f.exists == f.name_synced) continue;
    FileTree tree = now();
    FileTimes times = times_now();
    if (f.exists) {
      tree.erase(name);
      times.erase(name);
    } else {
      tree[name] = f.now;
      if (f.time != File::WRITTEN) times[name] = f.time;
    }
    add(name + (f.exists ? ": its creation undone" : ": its removal undone"), tree, times);
  }
  return states;
}

// One generator serves all states in turn, so a given seed and number yield the same state for any
// larger count. Adding, dropping or reordering a draw changes the states that follow.
std::vector<CrashState> PowerCut::random_states(uint32_t seed, int count) const {
  std::mt19937 random(seed);
  std::vector<CrashState> states;
  for (int n = 0; n < count; ++n) {
    CrashState state{"drawn from seed " + std::to_string(seed) + ", number " + std::to_string(n), {}, {}};
    for (const auto& [name, f] : files_) {
      // Picks the current or the durable name; where the two agree the draw changes nothing.
      bool present = random() % 2 == 0 ? f.exists : f.name_synced;
      if (!present) continue;
      if (f.unsynced.empty() && f.time != File::WRITTEN) state.times[name] = f.time;
      // Any subset of the unsynced writes reached the disk, in any order the
      // disk chose to keep them; the last one kept may be torn.
      Bytes bytes = f.synced;
      bool tear = random() % 3 == 0;
      std::vector<size_t> kept;
      for (size_t i = 0; i < f.unsynced.size(); ++i)
        if (random() % 2 == 0) kept.push_back(i);
      for (size_t k = 0; k < kept.size(); ++k) {
        // If the last one kept is a resize, make_torn leaves it out altogether.
        if (tear && k + 1 == kept.size()) make_torn(&bytes, f.unsynced[kept[k]]);
        else make(&bytes, f.unsynced[kept[k]]);
      }
      // One time in four the final length is on disk although the data that reached it is not, as
      // with ZEROED.
      if (random() % 4 == 0 && bytes.size() < f.now.size()) bytes.resize(f.now.size(), 0);
      state.files[name] = bytes;
    }
    states.push_back(std::move(state));
  }
  return states;
}

// An upto of 0 gives the starting board; one beyond the end applies every change.
PowerCut power_cut_after(const FileTree& start, const FileTimes& times, const std::vector<FileChange>& changes,
                         size_t upto) {
  PowerCut model(start, times);
  for (size_t i = 0; i < upto && i < changes.size(); ++i) model.apply(changes[i]);
  return model;
}

FileTimes file_times(const std::string& dir) {
  FileTimes times;
  for (const auto& [name, state] : file_states(dir)) times[name] = state.mtime_ns;
  return times;
}

void lay_out_crash_state(const CrashState& state, const std::string& dir) {
  std::filesystem::create_directories(dir + "/MWORK");
  for (const auto& [name, bytes] : state.files) {
    std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
    write_file(dir + "/" + name, bytes);
  }
  // Times come last because writing a file would renew its time. 978307200123456700 splits into
  // 978307200 seconds and 123456700 nanoseconds.
  for (const auto& [name, ns] : state.times) set_last_write(dir + "/" + name, ns / 1000000000, ns % 1000000000);
}
