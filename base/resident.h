// Handing back the resident pages the dynamic linker read while it loaded
// the program's libraries.
#pragma once

#include <cstddef>

// Every shared object's first segment holds what the dynamic linker reads
// to load it: its symbol tables, strings and relocations. Reading them maps
// their pages into the process (with the kernel's fault-around, 64 KiB at a
// time), and they stay counted as its resident memory although afterwards
// only the first call of a function bound lazily, or a symbol look-up, reads
// a few of them again. This unmaps those pages (MADV_DONTNEED): they are
// read-only and never written, so a later read maps the same bytes again
// from the page cache. A mapping that holds a page of its own (written,
// copied on write) is left alone. Returns the kB that were resident in the
// mappings released. Call it after a library was loaded, e.g. at start and
// after a dlopen, on the thread that loads libraries (this program never
// unloads one, so no mapping read here goes away before it is released).
std::size_t ReleaseLoaderPages();
