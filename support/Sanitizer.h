#ifndef SUPPORT_SANITIZER_H
#define SUPPORT_SANITIZER_H

#include <string>

namespace greeting
{

// ThreadSanitizer's options for this test's children, as CTest gives them
// (TSAN_OPTIONS, naming the suppressions in the source folder), with the
// suppressions copied into dir: programs that run as another user (the grid's
// servers run as nobody) may not reach a source folder that only its owner
// can enter. Empty outside a ThreadSanitizer build.
std::string sanitizerOptionsIn(const std::string& dir);

}

#endif
