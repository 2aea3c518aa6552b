#pragma once

#include <vector>

#include "cli/Arguments.h"
#include "cli/Reporter.h"

namespace lorikeet::cli
{

/** The exit status: everything worked, some file failed (the others were
    still done), or the command line was wrong. A cancel (Ctrl+C) exits with
    128 + the signal. */
enum ExitStatus
{
    allDone = 0,
    someFailed = 1,
    usageError = 2
};

/** One subcommand: its name, the line `--help` shows first, the rest of its
    help, the options it takes, and what runs it. */
struct Subcommand
{
    const char* name;
    const char* synopsis;
    const char* help;
    std::vector<OptionSpec> options;
    int (*run) (const Arguments&, Reporter&);
};

const std::vector<Subcommand>& subcommands();

/** Says what is wrong with the command line on standard error; returns usageError. */
int usage (Reporter& reporter, const char* subcommand, const juce::String& problem);

/** The whole program: `words` are the arguments after the program's name. */
int runCommandLine (const juce::StringArray& words);

int runInfo (const Arguments&, Reporter&);
int runLoudness (const Arguments&, Reporter&);
int runConvert (const Arguments&, Reporter&);
int runSave (const Arguments&, Reporter&);
int runAlbum (const Arguments&, Reporter&);
int runRecord (const Arguments&, Reporter&);

} // namespace lorikeet::cli
