// kestov-inspect: reads a Kestov report and tells which engine periods were
// late and what took their time.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return inspect::RunInspect(arguments, std::cin, std::cout, std::cerr);
}
