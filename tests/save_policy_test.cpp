// The save's decisions for a replacement, against a fake system: for each
// kind of output, each fact the system finds and each step that fails in
// each way, whether the image replaced the output, was written in place, or
// was refused; what the output's name holds afterwards; whether anything is
// left beside it; what a power cut would leave; and what is reported.
#include <gtest/gtest.h>

#include "fake/save_rows.hpp"

// The table's rows name only what differs from the usual: every field left
// out keeps its default, which is what designated initializers are for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pairswap::testing {
namespace {

constexpr const char* AfterRename = "the new image is in place, but may not be on disk yet";

class SavePolicy : public ::testing::TestWithParam<Row> {};

TEST_P(SavePolicy, ReplacesWritesInPlaceOrRefuses) { CheckSave(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, SavePolicy,
    ::testing::Values(
        // Nothing fails.
        Row{.name = "NewOutputIsMade", .kind = New}, Row{.name = "ExistingOutputIsReplaced"},
        Row{.name = "StreamIsWritten", .kind = Storage},
        // Finding the output, and what stands in its way: POSIX open EACCES;
        // what each platform's FindOutput finds (permissions, a read-only
        // attribute or mount, a shared folder, another process's descriptor).
        Row{.name = "UnwritableOutputIsRefused",
            .failing = {{S::Find, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Denied},
        // POSIX open for reading: EACCES on a file the user may only write.
        Row{.name = "WriteOnlyOutputIsReplaced", .facts = {.write_only = true}},
        Row{.name = "ReadOnlyOutputIsRefused",
            .facts = {.obstacle = Obstacle::ReadOnly},
            .holds = Holds::Old,
            .reported = F::Denied},
        Row{.name = "PlantedOutputIsRefused",
            .facts = {.obstacle = Obstacle::PlantedByAnother},
            .holds = Holds::Old,
            .reported = F::Denied},
        Row{.name = "OutputThroughAnotherProcessDescriptorIsRefused",
            .facts = {.obstacle = Obstacle::AnotherProcessDescriptor},
            .holds = Holds::Old,
            .reported = F::Denied},
        // The folder takes no new file: an existing output is written in
        // place. POSIX open(O_TMPFILE) or mkstemp: EACCES, ENOSPC, EIO;
        // Windows CreateFileW: ERROR_ACCESS_DENIED, ERROR_DISK_FULL. A removed
        // working folder: ext4 says EPERM.
        // POSIX open(O_TMPFILE) or mkstemp: EACCES. No name was made, so
        // no folder flush is owed for its removal.
        Row{.name = "FolderRefusesANewFile", .failing = {{S::MakeNewFile, F::Denied}}, .flushes = 0},
        Row{.name = "FolderRefusesANewOutput",
            .kind = New,
            .failing = {{S::MakeNewFile, F::Denied}},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        Row{.name = "FolderIsFull",
            .failing = {{S::MakeNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "FolderFailsOtherwise",
            .failing = {{S::MakeNewFile, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "RemovedWorkingFolderIsMissing",
            .kind = New,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.folder_removed = true},
            .holds = Holds::Nothing,
            .reported = F::Missing},
        // The old identity cannot be given: written in place where a part
        // cannot be given at all, never replaced by a file that lacks it.
        // POSIX fchown: EPERM for anyone but root. The new file never had a
        // name, so no folder flush is owed for its removal.
        Row{.name = "OwnerCannotBeGiven", .failing = {{S::GiveOwner, F::Denied}}, .flushes = 0},
        // Windows SetFileInformationByHandle (the attributes that stand for
        // the mode): ERROR_ACCESS_DENIED.
        Row{.name = "ModeCannotBeGiven",
            .failing = {{S::GiveMode, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows}},
        // POSIX fchmod: EIO.
        Row{.name = "ModeFailsOtherwise",
            .failing = {{S::GiveMode, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // A medium that stores no permission bits or access lists: the new
        // file has the old one's all the same, so it replaces it. POSIX
        // fchmod on the kernel's vfat: EPERM; through FUSE: ENOSYS; a Windows
        // volume without FILE_PERSISTENT_ACLS: ERROR_NOT_SUPPORTED.
        Row{.name = "ModeNotStoredButTheSame",
            .failing = {{S::GiveMode, F::Denied}},
            .facts = {.identity_matches = true},
            .renames = 1},
        Row{.name = "ModeNotOfferedButTheSame",
            .failing = {{S::GiveMode, F::Unsupported}},
            .facts = {.identity_matches = true},
            .renames = 1},
        Row{.name = "AccessListNotKeptByTheVolume",
            .failing = {{S::GiveAccessList, F::Unsupported}},
            .facts = {.unnamed_files = false, .identity_matches = true, .behaviour = Windows},
            .renames = 1},
        // The same refusal where the new file's mode differs: written in place.
        Row{.name = "ModeNotOfferedAndDifferent", .failing = {{S::GiveMode, F::Unsupported}}, .renames = 0},
        // A failure that is no refusal stands, whatever the new file shows.
        Row{.name = "ModeFailsOtherwiseThoughTheSame",
            .failing = {{S::GiveMode, F::Other}},
            .facts = {.identity_matches = true},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "AccessListFailsOtherwiseThoughTheSame",
            .failing = {{S::GiveAccessList, F::Other}},
            .facts = {.identity_matches = true},
            .holds = Holds::Old,
            .reported = F::Other},
        // Only the mode and the access list: an owner that cannot be given
        // is never the same.
        Row{.name = "OwnerCannotBeGivenWhateverTheModeShows",
            .failing = {{S::GiveOwner, F::Denied}},
            .facts = {.identity_matches = true},
            .flushes = 0,
            .renames = 0},
        // POSIX fsetxattr of system.posix_acl_access: EPERM on another's file.
        Row{.name = "AccessListCannotBeGiven", .failing = {{S::GiveAccessList, F::Denied}}},
        // POSIX fsetxattr of security.selinux: EOPNOTSUPP (NFS without labels).
        Row{.name = "LabelCannotBeGiven", .failing = {{S::GiveLabel, F::Unsupported}}},
        // POSIX flistxattr or fsetxattr: EIO; Windows SetSecurityInfo failing
        // otherwise.
        Row{.name = "AccessListFailsOtherwise",
            .failing = {{S::GiveAccessList, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // POSIX fstat or fchown: EIO.
        Row{.name = "OwnerFailsOtherwise",
            .failing = {{S::GiveOwner, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // POSIX fsetxattr of user.*: E2BIG or EIO.
        Row{.name = "UserAttributesAreDropped", .failing = {{S::GiveUserAttributes, F::Other}}},
        // What POSIX would say if asked for a new output's missing old file:
        // flistxattr on no descriptor, EBADF.
        Row{.name = "NewOutputTakesNoIdentity", .kind = New, .failing = {{S::GiveAccessList, F::Other}}},
        // POSIX fsetxattr: EIO.
        Row{.name = "NamedNewFileGoesWhenIdentityFails",
            .failing = {{S::GiveLabel, F::Other}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Old,
            .reported = F::Other},
        // Writing, flushing or naming the new file fails: the old file stays.
        // POSIX write: ENOSPC, EIO; fsync: EIO; linkat: ENOSPC, EIO, EEXIST.
        Row{.name = "DiskFullWhileWriting",
            .failing = {{S::WriteNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "WriteFailsOnANewOutput",
            .kind = New,
            .failing = {{S::WriteNewFile, F::Other}},
            .holds = Holds::Nothing,
            .reported = F::Other},
        // Windows WriteFile: ERROR_ACCESS_DENIED from a filter driver (a
        // virus scanner).
        Row{.name = "WriteDeniedIsNoReasonForInPlace",
            .failing = {{S::WriteNewFile, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::Denied},
        Row{.name = "FlushFails",
            .failing = {{S::FlushNewFile, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // Windows FlushFileBuffers: ERROR_INVALID_FUNCTION from a network
        // redirector that has no flush.
        Row{.name = "FlushCannotBeDoneIsNoSuccess",
            .failing = {{S::FlushNewFile, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::Unsupported},
        Row{.name = "NamingFails",
            .failing = {{S::NameNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "LinkOfANewOutputFails",
            .kind = New,
            .failing = {{S::LinkNewFileAsOutput, F::Other}},
            .holds = Holds::Nothing,
            .reported = F::Other},
        Row{.name = "NameAppearedBeforeTheLinkIsRenamedOver",
            .kind = New,
            .facts = {.name_taken_before_link = true}},
        // The rename is refused: the folder, a mount or a holder stands in
        // the way. Where a refusal cannot be a hold, it is tried once.
        // POSIX rename: EACCES or EPERM (a sticky or unwritable folder).
        Row{.name = "RenameDenied", .failing = {{S::PutInPlace, F::Denied}}, .renames = 1},
        // POSIX rename: EBUSY (a file mounted over the output).
        Row{.name = "OutputIsAMountPoint", .failing = {{S::PutInPlace, F::Busy}}, .renames = 1},
        // POSIX rename: EXDEV (a bind mount); Windows: ERROR_NOT_SAME_DEVICE.
        Row{.name = "OutputOnAnotherDevice", .failing = {{S::PutInPlace, F::CrossDevice}}, .renames = 1},
        // POSIX rename: EEXIST (Debian 13's fusefat).
        Row{.name = "FileSystemThatCannotRenameOverAFile",
            .failing = {{S::PutInPlace, F::Exists}},
            .renames = 1},
        // POSIX rename: EIO.
        Row{.name = "RenameFailsOtherwise",
            .failing = {{S::PutInPlace, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other,
            .renames = 1},
        // POSIX rename: EACCES.
        Row{.name = "RenameOfANewOutputDenied",
            .kind = New,
            .failing = {{S::PutInPlace, F::Denied}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        // Windows before 10 1607, or a volume other than NTFS: the rename
        // that keeps readers is refused (Unsupported), the plain one works.
        Row{.name = "RenameThatKeepsReadersIsMissing",
            .facts = {.unnamed_files = false, .behaviour = Windows, .keeping_readers = false},
            .renames = 2},
        // Windows MoveFileEx or SetFileInformationByHandle:
        // ERROR_SHARING_VIOLATION while a scanner holds the old file.
        Row{.name = "HolderLetsGoWithinTheWait",
            .facts = {.unnamed_files = false, .behaviour = Windows, .held_for = 3},
            .paused = std::chrono::milliseconds(300),
            .renames = 4},
        Row{.name = "HolderOutlastsTheWait",
            .facts = {.unnamed_files = false, .behaviour = Windows, .held_for = 11},
            .paused = std::chrono::milliseconds(1000),
            .renames = 11},
        // Windows MoveFileEx: ERROR_ACCESS_DENIED while a program holds the
        // old file, which a look (CreateFileW for deletion, sharing nothing:
        // ERROR_SHARING_VIOLATION) shows still held: waited for. Here the
        // holder lets go right after the third refusal, before its look:
        // two waits, and the fourth rename at once.
        Row{.name = "RefusalWhileTheOutputIsSeenHeldIsWaitedFor",
            .facts =
                {.unnamed_files = false, .behaviour = Windows, .denied_for = 3, .denied_while_open = true},
            .paused = std::chrono::milliseconds(200),
            .renames = 4},
        Row{.name = "RefusalWhileTheOutputIsSeenHeldOutlastsTheWait",
            .facts =
                {.unnamed_files = false, .behaviour = Windows, .denied_for = 11, .denied_while_open = true},
            .paused = std::chrono::milliseconds(1000),
            .renames = 11},
        // Windows: ERROR_ACCESS_DENIED from a holder that let go before the
        // system could tell: tried again at once, with no wait, until the
        // tries run out; then written in place.
        Row{.name = "RefusalThatMayBeAHoldIsTriedAgainAtOnce",
            .facts = {.unnamed_files = false, .behaviour = Windows, .denied_for = 2},
            .renames = 3},
        Row{.name = "RefusalThatMayBeAHoldOutlastsTheTries",
            .failing = {{S::PutInPlace, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .renames = 11},
        Row{.name = "StopWhileWaitingForAHolderKeepsTheOldFile",
            .facts =
                {.stop_after = S::PutInPlace, .unnamed_files = false, .behaviour = Windows, .held_for = 5},
            .holds = Holds::Old,
            .reported = F::Stopped,
            .renames = 1},
        Row{.name = "StopWhileARefusalMayBeAHoldKeepsTheOldFile",
            .facts =
                {.stop_after = S::PutInPlace, .unnamed_files = false, .behaviour = Windows, .denied_for = 5},
            .holds = Holds::Old,
            .reported = F::Stopped,
            .renames = 1},
        // After the rename: the new image is in place, and a failure is said
        // as such. POSIX fsync of the folder: EIO, or EINVAL where it cannot
        // be flushed (Unsupported); syncfs, close (NFS), fsync, unlink: EIO.
        Row{.name = "FolderFlushFails",
            .failing = {{S::FlushFolder, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "FolderCannotBeFlushedOnANewOutput",
            .kind = New,
            .failing = {{S::FlushFolder, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "FolderFlushRefusedFlushesTheFileSystem", .failing = {{S::FlushFolder, F::Unsupported}}},
        // Linux open of the folder for its flush: EACCES, where the user may
        // write the folder but not read it.
        Row{.name = "UnreadableFolderFlushesTheFileSystem", .failing = {{S::FlushFolder, F::Denied}}},
        Row{.name = "UnreadableFolderAndFileSystemCannotBeFlushed",
            .failing = {{S::FlushFolder, F::Denied}, {S::FlushFileSystem, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "FolderAndFileSystemCannotBeFlushed",
            .failing = {{S::FlushFolder, F::Unsupported}, {S::FlushFileSystem, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "CloseAfterTheRenameFails",
            .failing = {{S::CloseNewFile, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "FlushUnderTheFinalNameFails",
            .failing = {{S::FlushNewFileAgain, F::Other}},
            .facts = {.behaviour = Btrfs},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "NewOutputWhoseSecondFlushFailsIsTakenBack",
            .kind = New,
            .failing = {{S::FlushNewFileAgain, F::Other}},
            .facts = {.behaviour = Btrfs},
            .holds = Holds::Nothing,
            .reported = F::Other},
        Row{.name = "NewOutputThatCannotBeTakenBackIsSaidToBeUnsure",
            .kind = New,
            .failing = {{S::FlushNewFileAgain, F::Other}, {S::TakeBackNewOutput, F::Other}},
            .facts = {.behaviour = Btrfs},
            .reported = F::Other,
            .says = "the new output is there but may not be whole on disk"},
        // The flushes each file system needs, and no more.
        Row{.name = "Ext4", .facts = {.behaviour = Ext4}, .flushes = 2},
        Row{.name = "Ext4NewOutput", .kind = New, .facts = {.behaviour = Ext4}, .flushes = 2},
        Row{.name = "Ext4WithoutUnnamedFiles",
            .facts = {.unnamed_files = false, .behaviour = Ext4},
            .flushes = 2},
        Row{.name = "Btrfs", .facts = {.behaviour = Btrfs}, .flushes = 3},
        Row{.name = "BtrfsNewOutput", .kind = New, .facts = {.behaviour = Btrfs}, .flushes = 3},
        // Without /proc an unnamed file could not be named, so none is made
        // (Unsupported): a file flushed under its temporary name keeps its
        // length on Btrfs.
        Row{.name = "BtrfsWithoutUnnamedFiles",
            .facts = {.unnamed_files = false, .behaviour = Btrfs},
            .flushes = 2},
        Row{.name = "Vfat", .facts = {.unnamed_files = false, .behaviour = Vfat}, .flushes = 3},
        Row{.name = "VfatNewOutput",
            .kind = New,
            .facts = {.unnamed_files = false, .behaviour = Vfat},
            .flushes = 3},
        Row{.name = "UnknownWithUnnamedFiles", .facts = {.behaviour = Unknown}, .flushes = 3},
        // A stop before the last check keeps the old file, also instead of
        // writing in place; one after it lets the save finish. Stops: POSIX
        // signals, Windows Ctrl+C or closing the console; rename: EBUSY.
        Row{.name = "StopKeepsTheOldFile",
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopLeavesNoNewOutput",
            .kind = New,
            .facts = {.stop_before = true},
            .holds = Holds::Nothing,
            .reported = F::Stopped},
        Row{.name = "StopWinsOverInPlace",
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopWhileWritingKeepsTheOldFile",
            .facts = {.stop_after = S::WriteNewFile},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopAfterTheLastCheckLetsTheSaveFinish", .facts = {.stop_after = S::PutInPlace}},
        Row{.name = "StopDuringARefusedRenameKeepsTheOldFile",
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.stop_after = S::PutInPlace},
            .holds = Holds::Old,
            .reported = F::Stopped},
        // Append-only folders: no name is made that could not go again.
        // POSIX statx STATX_ATTR_APPEND (chattr +a); without /proc or on FUSE
        // no unnamed file (Unsupported).
        Row{.name = "AppendOnlyFolderIsWrittenInPlace",
            .facts = {.append_only = true, .unnamed_files = false}},
        Row{.name = "AppendOnlyFolderTakesAnUnnamedNewOutput", .kind = New, .facts = {.append_only = true}},
        Row{.name = "AppendOnlyFolderWithoutUnnamedFilesRefusesANewOutput",
            .kind = New,
            .facts = {.append_only = true, .unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        // Where the system cannot tell, the name that stays is said.
        // POSIX rename and unlink in a folder made append-only (chattr +a)
        // on a file system whose flags cannot be read: EPERM. The name that
        // cannot go needs no folder flush.
        Row{.name = "UnseenAppendOnlyFolderNamesTheFileLeft",
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .reported = F::Denied,
            .left = true,
            .says = "the output was written, but this new file beside it could not be removed:",
            .flushes = 1},
        Row{.name = "UnseenAppendOnlyFolderRefusesANewOutputAndNamesTheFileLeft",
            .kind = New,
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied,
            .left = true,
            .says = "this new file beside the output could not be removed:"},
        // POSIX write: EDQUOT part-way through the write in place.
        Row{.name = "UnseenAppendOnlyFolderWithTheOutputIncompleteNamesTheFileLeft",
            .failing = {{S::WriteInPlace, F::NoSpace}},
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .holds = Holds::Damaged,
            .reported = F::NoSpace,
            .left = true,
            .says = "the output is now incomplete, and this new file beside it could not be removed:"},
        // POSIX write: ENOSPC; unlink: EIO.
        Row{.name = "NewFileThatCannotBeRemovedIsNamed",
            .failing = {{S::WriteNewFile, F::NoSpace}, {S::RemoveNewFileName, F::Other}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Old,
            .reported = F::NoSpace,
            .left = true,
            .says = "this new file beside the output could not be removed:"},
        // Windows: the new file marked to go when its handle closes
        // (SetFileInformationByHandle, FileDispositionInfo) goes with it;
        // nothing is removed by name, which here would fail.
        Row{.name = "MarkedNewFileGoesWithItsHandle",
            .failing = {{S::WriteNewFile, F::NoSpace}, {S::RemoveNewFileName, F::Other}},
            .facts = {.unnamed_files = false, .marked_to_go = true, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // Windows: a file system that refuses the mark (a network
        // redirector: ERROR_INVALID_PARAMETER) keeps the name when the handle
        // closes; the save removes it (DeleteFileW). WriteFile:
        // ERROR_DISK_FULL.
        Row{.name = "UnmarkedNewFileIsRemovedByName",
            .failing = {{S::WriteNewFile, F::NoSpace}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // ... and where DeleteFileW fails too (ERROR_ACCESS_DENIED), the
        // file left is said, with its path.
        Row{.name = "UnmarkedNewFileThatCannotBeRemovedIsNamed",
            .failing = {{S::WriteNewFile, F::NoSpace}, {S::RemoveNewFileName, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NoSpace,
            .left = true,
            .says = "this new file beside the output could not be removed:"},
        // Fresh names, one per try: a taken one says so (POSIX open with
        // O_EXCL, or linkat: EEXIST; Windows CreateFileW with CREATE_NEW:
        // ERROR_FILE_EXISTS), and the next is tried, 100 in all.
        Row{.name = "TakenFreshNamesAreSkipped", .facts = {.unnamed_files = false, .names_taken = 3}},
        Row{.name = "TheLastFreshNameTriedIsFree", .facts = {.unnamed_files = false, .names_taken = 99}},
        Row{.name = "EveryFreshNameTakenKeepsTheOldFile",
            .facts = {.unnamed_files = false, .names_taken = 100},
            .holds = Holds::Old,
            .reported = F::Exists,
            .reason = "every fresh name tried was taken"},
        Row{.name = "EveryFreshNameTakenMakesNoNewOutput",
            .kind = New,
            .facts = {.unnamed_files = false, .names_taken = 100},
            .holds = Holds::Nothing,
            .reported = F::Exists,
            .reason = "every fresh name tried was taken"},
        Row{.name = "NamingSkipsTakenFreshNames", .facts = {.names_taken = 99}},
        Row{.name = "NamingFindsEveryFreshNameTaken",
            .facts = {.names_taken = 100},
            .holds = Holds::Old,
            .reported = F::Exists,
            .reason = "every fresh name tried was taken"},
        // A fresh name too long for the system beside an output whose path
        // is near its limit: Windows CreateFileW past 32,767 characters
        // (ERROR_FILENAME_EXCED_RANGE, which the platform's own check of the
        // limit says too). Refused in the tool's words, the old file kept.
        Row{.name = "FreshNameTooLongKeepsTheOldFile",
            .failing = {{S::MakeNewFile, F::NameTooLong}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NameTooLong,
            .reason = "the name is too long for a temporary file beside it"},
        Row{.name = "FreshNameTooLongMakesNoNewOutput",
            .kind = New,
            .failing = {{S::MakeNewFile, F::NameTooLong}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Nothing,
            .reported = F::NameTooLong,
            .reason = "the name is too long for a temporary file beside it"},
        // Windows carries neither the owner nor the mandatory label: it says
        // so (ERROR_NOT_SUPPORTED) with whether the new file's are the old
        // one's all the same (GetSecurityInfo with OWNER_ or
        // LABEL_SECURITY_INFORMATION on both files, EqualSid; no label on
        // either is the same). The same: replaced. Different (an elevated
        // user's new files belong to Administrators; a low-integrity old
        // file): written in place, which keeps them.
        Row{.name = "OwnerNotCarriedButTheSame",
            .failing = {{S::GiveOwner, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .owner_matches = true},
            .renames = 1},
        Row{.name = "OwnerNotCarriedAndDifferent",
            .failing = {{S::GiveOwner, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .renames = 0},
        Row{.name = "LabelNotCarriedButTheSame",
            .failing = {{S::GiveLabel, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .label_matches = true},
            .renames = 1},
        Row{.name = "LabelNotCarriedAndDifferent",
            .failing = {{S::GiveLabel, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .renames = 0},
        // GetSecurityInfo failing otherwise (ERROR_INVALID_HANDLE): it
        // stands, whatever the look found.
        Row{.name = "OwnerFailsOtherwiseThoughTheSame",
            .failing = {{S::GiveOwner, F::Other}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .owner_matches = true},
            .holds = Holds::Old,
            .reported = F::Other},
        // Two parts fail: the owner's failure is said before the access
        // list's (SetSecurityInfo: ERROR_ACCESS_DENIED, which alone would
        // write in place); an owner that is the same lets the access list's
        // stand.
        Row{.name = "OwnerFailureIsSaidBeforeTheAccessList",
            .failing = {{S::GiveOwner, F::Other}, {S::GiveAccessList, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "OwnerTheSameLetsTheAccessListFailureStand",
            .failing = {{S::GiveOwner, F::Unsupported}, {S::GiveAccessList, F::Other}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .owner_matches = true},
            .holds = Holds::Old,
            .reported = F::Other}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
