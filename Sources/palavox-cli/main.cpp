// Program entry: parses the command line over the root command and runs the selected command's step.

#include "Palavox.h"

int main(int argc, char** argv) { return ArgumentParser::runMain(Palavox::rootCommand(), argc, argv); }
