// DOS sharing modes as the host layer's open takes them (host_open), on their
// own so that the library can name them without taking the whole host layer.
#pragma once

constexpr int SHARE_DENY_WRITE = 32;
constexpr int SHARE_DENY_NONE = 64;
