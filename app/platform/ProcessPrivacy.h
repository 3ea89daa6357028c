#pragma once

// Keeps what the process holds in memory (passwords among it) out of core
// files: the core size limit goes to zero, hard and soft, so that no child can
// raise it again either. The process stays dumpable, which the desktop portal
// needs to tell which program asks (it reads /proc/<pid>/root). Answers whether
// the system took it.
bool forbidCoreDumps();
