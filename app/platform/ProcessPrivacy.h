#pragma once

// Keeps what the process holds in memory (passwords among it) out of core
// files and away from other processes of the user that would attach to it.
// Answers whether the system took it.
bool forbidCoreDumps();
