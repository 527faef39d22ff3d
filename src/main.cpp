/*
 * Hands control to the shell's run function and does nothing else.
 */
#include "shell/shell.hpp"

int main() { zembra::shell::run(); }
