/*
 * The program's entry: the first word picks a subcommand, the remaining words are parsed against
 * that subcommand's option table, and both go to its run function with a Reporter. Bare help,
 * --version and unknown command names are answered before any parsing. Parse errors and --help are
 * answered before interrupts are caught and before the message loop starts. The subcommand table
 * is a function-local static built on first use, and its option lists are the only options parse
 * accepts for each command. The exit status comes from ExitStatus or is passed back from the run
 * function.
 */
#include <juce_events/juce_events.h>

#include "cli/Commands.h"
#include "cli/Interrupt.h"

namespace lorikeet::cli
{

namespace
{
// These specs are shared across the tables below, so an option has the same name and kind
// everywhere. Only help and output have one-letter forms (-h, -o).
const OptionSpec json { "json" }, help { "help", false, 'h' };
const OptionSpec bitrate { "bitrate", true }, quality { "quality", true }, format { "format", true };
const OptionSpec output { "output", true, 'o' }, force { "force" };

// When no words are given, this text goes out through note() with exit status 2. On an explicit
// help request it goes through text() with status 0.
const char* const programHelp = R"(lorikeet-cli: Lorikeet's recorder, converter and tools, without a window.

Usage: lorikeet-cli COMMAND [OPTIONS] [FILES]

Commands:
  info FILE...         what Lorikeet reads in sound files and tapes
  loudness FILE...     integrated loudness (LUFS) and sample peak (dBFS), as SAVE writes it
  convert FILE|DIR...  convert many files to one format
  save IN -o OUT       load, clean up, slow down, normalize and save
  album IN --into DIR  find the songs in one long take and save each as a tagged file
  record -o OUT        record what the computer plays

Every command takes --json (one JSON object per line on standard output) and
--help. Exit status: 0 when everything worked, 1 when a file failed (the others
are still done), 2 for a mistake on the command line, 128 + the signal after
Ctrl+C.)";
} // namespace

// The table is built once, on first call; a function-local static is initialized once, even across
// threads. The options in each entry are all that Arguments::parse will accept for that
// subcommand, and `run` is called with the parsed arguments.
const std::vector<Subcommand>& subcommands()
{
    static const std::vector<Subcommand> all = {
        { "info",
          "lorikeet-cli info [--json] FILE...",
          "For each sound file: container and codec, sample rate, channels, the exact length in frames\n"
          "and as time, the tags and the cover, and what is wrong with the file. For a tape (.lorikeet):\n"
          "its tracks, their takes and lengths, and the mixer's settings.",
          { json, help },
          runInfo },
        { "loudness",
          "lorikeet-cli loudness [--json] FILE...",
          "Integrated loudness (LUFS) and sample peak (dBFS) of what SAVE would write: the take as it\n"
          "plays on the deck, or a tape's whole mix. Samples that are not numbers (NaN, infinity) are\n"
          "measured as silence, with a note that says so.",
          { json, help },
          runLoudness },
        { "convert",
          "lorikeet-cli convert --format F [--bitrate K | --quality Q] [--into DIR] [--recurse]\n"
          "                     [--jobs N] [--no-mixdown] [--json] FILE|DIR...",
          "Converts every sound file named (and those in the folders named; with --recurse, in their\n"
          "sub-folders too) into DIR (default: the current folder). Originals are never changed; a name\n"
          "that is taken gets a number, \"song (2).mp3\". Tags and covers are carried over, every copy is\n"
          "read back before it gets its name, and 5.1 and 7.1 files are mixed down to stereo (not with\n"
          "--no-mixdown). --jobs: files converted at once (default: one per core).\n"
          "Formats: wav (24-bit), wav16, wav32f, flac (24-bit), flac16, ogg, mp3, m4a.\n"
          "--bitrate in kbps for mp3 (128..320), ogg (96..320) and m4a (96..192); --quality low, medium,\n"
          "high or best picks one of those (default: the highest).",
          { format, bitrate, quality, { "into", true }, { "recurse" }, { "jobs", true }, { "no-mixdown" }, json, help },
          runConvert },
        { "save",
          "lorikeet-cli save IN -o OUT [--format F] [--bitrate K | --quality Q] [--force]\n"
          "                  [--normalize peak|-14|-16|-23]\n"
          "                  [--clean hum=50|60|find,clicks=light|medium|heavy,hiss=-6|-12|-18]\n"
          "                  [--speed S] [--reverb off|subtle|classic|heavy] [--json]",
          "Loads IN (a sound file or a tape), cleans it up, applies slowed + reverb and normalizes it, in\n"
          "that order, then saves it as OUT in the format its ending names (.wav, .flac, .ogg, .mp3, .m4a;\n"
          "--format for another bit depth). --speed is a factor (0.85) or a percentage (85%). An existing\n"
          "OUT is replaced only with --force. Each step's status line goes to standard error.",
          { output,
            format,
            bitrate,
            quality,
            force,
            { "normalize", true },
            { "clean", true },
            { "speed", true },
            { "reverb", true },
            json,
            help },
          runSave },
        { "album",
          "lorikeet-cli album IN --into DIR --format F [--gap 1|2|0.5] [--titles FILE] [--album NAME]\n"
          "                   [--bitrate K | --quality Q] [--json]",
          "Finds the songs in IN at its quiet gaps (--gap: 1 or 2 seconds below -45 dB, or 0.5 seconds\n"
          "below -55 dB; default 1) and saves each as its own tagged file, \"01 - Title\", in a folder named\n"
          "after the album (--album, default IN's name) inside DIR. --titles: a text file with one song\n"
          "title per line, in order.",
          { { "into", true },
            format,
            bitrate,
            quality,
            { "gap", true },
            { "titles", true },
            { "album", true },
            json,
            help },
          runAlbum },
        { "record",
          "lorikeet-cli record [--from default|output:NAME|program:NAME|everything] [--for DURATION]\n"
          "                    [--until HH:MM] [--wait-for-sound [--keep-before S]] [--stop-after-silence S]\n"
          "                    [--force] [--json] -o OUT\n"
          "lorikeet-cli record --list",
          "Records what the computer plays: the default output as heard (default), one output, one\n"
          "program and its children, or everything but Lorikeet. The take is written to the takes folder\n"
          "as it records; when the recording ends (--for, --until, --stop-after-silence, Ctrl+C or\n"
          "SIGTERM) it is saved as OUT. --wait-for-sound starts at the first sound above -50 dBFS and\n"
          "keeps --keep-before seconds (default 0.5) before it. --list shows the outputs and the programs\n"
          "playing now.",
          { output,
            format,
            bitrate,
            quality,
            force,
            { "from", true },
            { "for", true },
            { "until", true },
            { "wait-for-sound" },
            { "keep-before", true },
            { "stop-after-silence", true },
            { "list" },
            json,
            help },
          runRecord },
    };
    // The same vector is returned on every call, so the pointers runCommandLine keeps into it stay
    // valid.
    return all;
}

// Both lines go through note(), which Commands.h places on standard error. usageError is returned
// so callers can end with `return usage (...)`.
int usage (Reporter& reporter, const char* subcommand, const juce::String& problem)
{
    reporter.note ("lorikeet-cli " + juce::String (subcommand) + ": " + problem);
    reporter.note ("Try lorikeet-cli " + juce::String (subcommand) + " --help");
    return usageError;
}

int runCommandLine (const juce::StringArray& words)
{
    // A plain Reporter (false) is used because no --json can have been parsed yet. Bare "help",
    // "-h" and "--help" count as an explicit request.
    if (words.isEmpty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help")
    {
        Reporter reporter (false);
        if (words.isEmpty())
        {
            reporter.note (programHelp);
            return usageError;
        }
        reporter.text (programHelp);
        return allDone;
    }
    if (words[0] == "--version")
    {
        // JUCE_STRINGIFY turns the LORIKEET_VERSION macro into a string literal at compile time.
        Reporter (false).text ("lorikeet-cli " + juce::String (JUCE_STRINGIFY (LORIKEET_VERSION)));
        return allDone;
    }

    const Subcommand* command = nullptr;
    // The loop does not break early. The names in the table differ, so at most one entry matches.
    for (const auto& candidate : subcommands())
        if (words[0] == candidate.name)
            command = &candidate;
    if (command == nullptr)
    {
        Reporter reporter (false);
        reporter.note ("lorikeet-cli: there is no command \"" + words[0]
                       + "\" (info, loudness, convert, save, album, record)");
        reporter.note ("Try lorikeet-cli --help");
        return usageError;
    }

    // The subcommand's own name is dropped, so parse sees only options and operands.
    juce::StringArray rest (words);
    rest.remove (0);
    Arguments args;
    const auto problem = args.parse (rest, command->options);
    // The reporter is built after parse, so --json counts if it came before the first bad word.
    // "info --json --bogus" reports the usage error in JSON mode, while "info --bogus --json" does
    // not.
    Reporter reporter (args.has ("json"));
    if (problem.isNotEmpty())
        return usage (reporter, command->name, problem);
    // Help is answered only after a clean parse, and through a plain reporter, so it stays text
    // even with --json.
    if (args.has ("help"))
    {
        Reporter plain (false);
        plain.text ("Usage: " + juce::String (command->synopsis) + "\n\n" + command->help);
        return allDone;
    }

    // Interrupt catching starts only when a command is really going to run. The commands poll
    // interruptCount() to see Ctrl+C.
    catchInterrupts();
    // The message loop the session's timers and jobs report through; it needs no display.
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    // The message loop object lives until run returns and is destroyed after it.
    return command->run (args, reporter);
}

} // namespace lorikeet::cli
