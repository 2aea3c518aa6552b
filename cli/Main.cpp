/*
 * Passes the arguments after the program name, as UTF-8 strings, to the command-line runner.
 */
#include "cli/Commands.h"

int main (int argc, char* argv[])
{
    juce::StringArray words;
    for (int i = 1; i < argc; ++i)
        words.add (juce::String::fromUTF8 (argv[i]));
    return lorikeet::cli::runCommandLine (words);
}
