// Process entry.
#include "lib/startup.hpp"

int main() { quillbay::lib::run(); }
