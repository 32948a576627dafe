// Every sentence the tool says in its own words, each by name: the reasons,
// hints and consequences of the one-line failure messages, and the console's
// own lines. What the system says (an error code's text, and the conditions
// the save names for it: Condition in os/status.hpp) is the system's own and
// is not here. The usage text is built with the version in report.cpp.
// Constants in a header, so that every target (a browser's included) can
// use them; the sentences with a number in them are made in messages.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace pairswap::messages {

// The input and the command line.
inline constexpr char TooLargeReason[] = "larger than 524288 bytes";  // image.hpp checks the number
inline constexpr char NotRegularInPlace[] = "not a regular file; converting in place needs one";
inline constexpr char IsADirectory[] = "Is a directory";
// Options are not taken (every argument is a path), yet `--help` is what a
// new user tries first: a missing input that looks like an option says how
// to get the usage text.
inline constexpr char OptionHint[] = "every argument is a file name; run pairswap alone for its usage";
inline constexpr char DropOneAtATime[] = "two files were dropped at once; drop one file at a time";
// Said before the usage (start.hpp's UsageLead): a double-click on the
// program, or three or more files dropped on it (Windows), and more than two
// arguments given any other way, such as a path with spaces left unquoted.
inline constexpr char NoFileDropped[] = "no file was dropped; drop one image file on pairswap.exe";
std::string FilesDropped(int count);
std::string ArgumentsGiven(int count);

// Said where no memory may be left: the whole line, made when compiling.
inline constexpr char OutOfMemoryLine[] = "pairswap: out of memory\n";
// The console's last line after a failure in a window of the tool's own (Windows).
inline constexpr char PressEnterToClose[] = "Press Enter to close this window.\n";

// The output refused, or the save given up.
inline constexpr char AppendOnlyNeedsUnnamedFile[] =
    "the folder is append-only, and a new file cannot be made there without a name";
inline constexpr char AnotherProcessDescriptor[] =
    "a file that another process holds open; give its own name instead";
inline constexpr char NamesAStream[] = "names a stream of a file; give the file itself";
inline constexpr char NameTooLongForTemporary[] = "the name is too long for a temporary file beside it";
inline constexpr char EveryFreshNameTaken[] = "every fresh name tried was taken";
inline constexpr char Stopped[] = "stopped";
// A block device smaller than the image: both sizes.
std::string DeviceTooSmall(std::uint64_t room);

// What a failure left behind. Those that end with ':' are followed by the
// path of the file left.
inline constexpr char NewOutputMayNotBeWhole[] = "the new output is there but may not be whole on disk";
inline constexpr char NewImageMayNotBeOnDisk[] = "the new image is in place, but may not be on disk yet";
inline constexpr char OutputIncomplete[] = "the output is now incomplete";
inline constexpr char ReaderGotPart[] = "the reader got part of the image";
inline constexpr char WrittenNewFileLeft[] =
    "the output was written, but this new file beside it could not be removed:";
inline constexpr char IncompleteNewFileLeft[] =
    "the output is now incomplete, and this new file beside it could not be removed:";
inline constexpr char NewFileLeft[] = "this new file beside the output could not be removed:";
inline constexpr char RemovalMayNotBeOnDisk[] =
    "the output was written, but the new file's removal may not be on disk";

// What a platform cannot do: the save takes another road, and says these
// only where none is left.
inline constexpr char NoUnnamedFilesHere[] = "no unnamed files here";
inline constexpr char NoUnnamedFilesOnThisSystem[] = "no unnamed files on this system";
inline constexpr char NoProcForUnnamedFile[] = "no /proc to name an unnamed file through";
inline constexpr char NoFileSystemFlush[] =
    "the folder cannot be flushed, and this system has no flush of its file system";
inline constexpr char NothingToFlush[] = "a pipe, console or the null device keeps nothing to flush";

}  // namespace pairswap::messages
