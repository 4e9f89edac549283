// What the shared-file access tests start from on either host.
#pragma once

// A fresh board state with the sharing service detected, as at startup.
void start_shared();
