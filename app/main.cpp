// Quillomere Launcher. The program takes no options.
#include "startup.hpp"

int main() { return quillomere::run_launcher(); }
