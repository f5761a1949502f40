#ifndef NPLUMORA_LIBRARYCHECK_H
#define NPLUMORA_LIBRARYCHECK_H

namespace nplumora {

// Writes "done" and a newline to standard output: shows that the library loaded and links.
// Nothing in the system calls it.
void test();

} // namespace nplumora

#endif
