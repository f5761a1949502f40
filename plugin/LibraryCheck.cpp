/*
 * Defines the link check; std::endl flushes, so "done" appears at once.
 */
#include "LibraryCheck.h"

#include <iostream>

namespace nplumora {

void test()
{
    std::cout << "done" << std::endl;
}

} // namespace nplumora
