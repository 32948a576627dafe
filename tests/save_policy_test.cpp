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
        Row{.name = "NewOutputIsMade", .route = Replaced, .kind = New},
        Row{.name = "ExistingOutputIsReplaced", .route = Replaced},
        Row{.name = "StreamIsWritten", .route = InPlace, .kind = Storage},
        // Finding the output, and what stands in its way: POSIX open EACCES;
        // what each platform's FindOutput finds (permissions, a read-only
        // attribute or mount, a shared folder, another process's descriptor).
        Row{.name = "UnwritableOutputIsRefused",
            .route = Refused,
            .failing = {{S::Find, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Denied},
        // POSIX open for reading: EACCES on a file the user may only write.
        Row{.name = "WriteOnlyOutputIsReplaced", .route = Replaced, .facts = {.write_only = true}},
        // Only a refusal to read sends the save to look again, for writing:
        // a first look that fails otherwise is said as it failed. POSIX open
        // for reading: EIO; for writing, the output a running program
        // (ETXTBSY).
        Row{.name = "OutputThatFailsToBeFoundIsNotLookedForAgain",
            .route = Refused,
            .failing = {{S::Find, F::Other}, {S::FindForWriting, F::Busy}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "ReadOnlyOutputIsRefused",
            .route = Refused,
            .facts = {.obstacle = Obstacle::ReadOnly},
            .holds = Holds::Old,
            .reported = F::Denied},
        Row{.name = "PlantedOutputIsRefused",
            .route = Refused,
            .facts = {.obstacle = Obstacle::PlantedByAnother},
            .holds = Holds::Old,
            .reported = F::Denied},
        // POSIX: /dev/fd/N of a descriptor open for reading only (fcntl
        // F_GETFL: O_RDONLY), said as a write through it would be (EBADF).
        Row{.name = "DescriptorOpenForReadingOnlyIsRefused",
            .route = Refused,
            .kind = Storage,
            .facts = {.obstacle = Obstacle::ReadingOnly},
            .holds = Holds::Old,
            .reported = F::Other,
            .condition = Condition::NotForWriting},
        // Windows: FILE:STREAM, a stream of a file, not opened at all.
        Row{.name = "StreamOfAFileIsRefused",
            .route = Refused,
            .kind = New,
            .facts = {.obstacle = Obstacle::NamedStream},
            .holds = Holds::Nothing,
            .reported = F::Other,
            .reason = "names a stream of a file; give the file itself"},
        Row{.name = "OutputThroughAnotherProcessDescriptorIsRefused",
            .route = Refused,
            .facts = {.obstacle = Obstacle::AnotherProcessDescriptor},
            .holds = Holds::Old,
            .reported = F::Denied},
        // The folder takes no new file: an existing output is written in
        // place. POSIX open(O_TMPFILE) or mkstemp: EACCES, ENOSPC, EIO;
        // Windows CreateFileW: ERROR_ACCESS_DENIED, ERROR_DISK_FULL. A removed
        // working folder: ext4 says EPERM.
        // POSIX open(O_TMPFILE) or mkstemp: EACCES. No name was made, so
        // no folder flush is owed for its removal.
        Row{.name = "FolderRefusesANewFile",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}},
            .flushes = 0},
        Row{.name = "FolderRefusesANewOutput",
            .route = Refused,
            .kind = New,
            .failing = {{S::MakeNewFile, F::Denied}},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        Row{.name = "FolderIsFull",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "FolderFailsOtherwise",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "RemovedWorkingFolderIsMissing",
            .route = Refused,
            .kind = New,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.folder_removed = true},
            .holds = Holds::Nothing,
            .reported = F::Missing},
        // Only a file system without unnamed files gets a fresh name: an
        // unnamed file that failed otherwise stands. POSIX open(O_TMPFILE):
        // EIO.
        // An unnamed file refused (POSIX open(O_TMPFILE): EACCES) is the
        // folder's refusal: no fresh name is tried where a named file might
        // be allowed, and the existing output is written in place.
        Row{.name = "UnnamedFileRefusedTakesNoFreshName",
            .route = InPlace,
            .facts = {.unnamed_fails = F::Denied},
            .flushes = 0},
        Row{.name = "UnnamedFileFailingOtherwiseTakesNoFreshName",
            .route = Refused,
            .facts = {.unnamed_fails = F::Other},
            .holds = Holds::Old,
            .reported = F::Other},
        // Only a taken name is followed by the next: a fresh name that fails
        // otherwise stands. POSIX open(O_CREAT | O_EXCL) of the name: EIO;
        // linkat of the unnamed file to the name: EIO.
        Row{.name = "FreshNameFailingOtherwiseIsNotFollowedByTheNext",
            .route = Refused,
            .facts = {.unnamed_files = false, .first_fresh_name_fails = F::Other},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "NamingFailingOtherwiseIsNotFollowedByTheNextName",
            .route = Refused,
            .facts = {.first_fresh_name_fails = F::Other},
            .holds = Holds::Old,
            .reported = F::Other},
        // The old identity cannot be given: written in place where a part
        // cannot be given at all, never replaced by a file that lacks it.
        // POSIX fchown: EPERM for anyone but root. The new file never had a
        // name, so no folder flush is owed for its removal.
        Row{.name = "OwnerCannotBeGiven",
            .route = InPlace,
            .failing = {{S::GiveOwner, F::Denied}},
            .flushes = 0},
        // Windows SetFileInformationByHandle (the attributes that stand for
        // the mode): ERROR_ACCESS_DENIED.
        Row{.name = "ModeCannotBeGiven",
            .route = InPlace,
            .failing = {{S::GiveMode, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows}},
        // POSIX fchmod: EIO.
        Row{.name = "ModeFailsOtherwise",
            .route = Refused,
            .failing = {{S::GiveMode, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // A medium that stores no permission bits or access lists: the new
        // file has the old one's all the same, so it replaces it. POSIX
        // fchmod on the kernel's vfat: EPERM; through FUSE: ENOSYS; a Windows
        // volume without FILE_PERSISTENT_ACLS: ERROR_NOT_SUPPORTED.
        Row{.name = "ModeNotStoredButTheSame",
            .route = Replaced,
            .failing = {{S::GiveMode, F::Denied}},
            .facts = {.identity_matches = true},
            .renames = 1},
        Row{.name = "ModeNotOfferedButTheSame",
            .route = Replaced,
            .failing = {{S::GiveMode, F::Unsupported}},
            .facts = {.identity_matches = true},
            .renames = 1},
        Row{.name = "AccessListNotKeptByTheVolume",
            .route = Replaced,
            .failing = {{S::GiveAccessList, F::Unsupported}},
            .facts = {.unnamed_files = false, .identity_matches = true, .behaviour = Windows},
            .renames = 1},
        // The same refusal where the new file's mode differs: written in place.
        Row{.name = "ModeNotOfferedAndDifferent",
            .route = InPlace,
            .failing = {{S::GiveMode, F::Unsupported}},
            .renames = 0},
        // A failure that is no refusal stands, whatever the new file shows.
        Row{.name = "ModeFailsOtherwiseThoughTheSame",
            .route = Refused,
            .failing = {{S::GiveMode, F::Other}},
            .facts = {.identity_matches = true},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "AccessListFailsOtherwiseThoughTheSame",
            .route = Refused,
            .failing = {{S::GiveAccessList, F::Other}},
            .facts = {.identity_matches = true},
            .holds = Holds::Old,
            .reported = F::Other},
        // The mode's and the access list's match says nothing of the owner:
        // an owner refused where the new file's differs writes in place.
        Row{.name = "OwnerCannotBeGivenWhateverTheModeShows",
            .route = InPlace,
            .failing = {{S::GiveOwner, F::Denied}},
            .facts = {.identity_matches = true},
            .flushes = 0,
            .renames = 0},
        // POSIX fsetxattr of system.posix_acl_access: EPERM on another's file.
        Row{.name = "AccessListCannotBeGiven", .route = InPlace, .failing = {{S::GiveAccessList, F::Denied}}},
        // POSIX fsetxattr of system.nfs4_acl: EOPNOTSUPP where the server
        // will not keep that ACL for the new file (NFS4ERR_ATTRNOTSUPP), and
        // the new file has its own.
        Row{.name = "AccessListNotOfferedForTheNewFile",
            .route = InPlace,
            .failing = {{S::GiveAccessList, F::Unsupported}}},
        // POSIX fsetxattr of security.selinux: EOPNOTSUPP (NFS without labels).
        Row{.name = "LabelCannotBeGiven", .route = InPlace, .failing = {{S::GiveLabel, F::Unsupported}}},
        // POSIX fsetxattr of security.selinux: EACCES (a policy that lets the
        // user create the file but not relabel it).
        Row{.name = "LabelRefused", .route = InPlace, .failing = {{S::GiveLabel, F::Denied}}, .renames = 0},
        // Each part counts as given by its own match alone. Windows on a
        // volume without access lists (FAT32, exFAT: no
        // FILE_PERSISTENT_ACLS): the owner, access list and label not kept
        // by either file (ERROR_NOT_SUPPORTED, the same), and the attributes
        // refused (SetFileInformationByHandle: ERROR_ACCESS_DENIED) where the
        // new file's differ.
        Row{.name = "ModeRefusedWhereOnlyTheAccessListIsTheSame",
            .route = InPlace,
            .failing = {{S::GiveOwner, F::Unsupported},
                        {S::GiveMode, F::Denied},
                        {S::GiveAccessList, F::Unsupported},
                        {S::GiveLabel, F::Unsupported}},
            .facts = {.unnamed_files = false,
                      .mode_matches = false,
                      .access_list_matches = true,
                      .behaviour = Windows,
                      .owner_matches = true,
                      .label_matches = true},
            .renames = 0},
        // POSIX through FUSE: fchmod ENOSYS, the mount's mode the same for
        // every file; fsetxattr of system.posix_acl_access: EPERM, the old
        // file's ACL not the new one's.
        Row{.name = "AccessListRefusedWhereOnlyTheModeIsTheSame",
            .route = InPlace,
            .failing = {{S::GiveMode, F::Unsupported}, {S::GiveAccessList, F::Denied}},
            .facts = {.unnamed_files = false, .mode_matches = true, .access_list_matches = false},
            .renames = 0},
        // Two parts fail, one in a way that alone would write in place: the
        // one said first, owner, mode, access list, label, decides. POSIX
        // fchown: EIO, fchmod: EPERM; fchmod: EIO, fsetxattr of the ACL:
        // EPERM; fsetxattr of the ACL: EIO, of security.selinux: EOPNOTSUPP.
        Row{.name = "OwnerFailureIsSaidBeforeTheMode",
            .route = Refused,
            .failing = {{S::GiveOwner, F::Other}, {S::GiveMode, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "ModeFailureIsSaidBeforeTheAccessList",
            .route = Refused,
            .failing = {{S::GiveMode, F::Other}, {S::GiveAccessList, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "AccessListFailureIsSaidBeforeTheLabel",
            .route = Refused,
            .failing = {{S::GiveAccessList, F::Other}, {S::GiveLabel, F::Unsupported}},
            .holds = Holds::Old,
            .reported = F::Other},
        // The identity is given before the image is written: a part refused
        // writes in place, though the disk would have been found full for
        // the new file (POSIX fchown: EPERM; write: ENOSPC).
        Row{.name = "IdentityRefusedIsSaidBeforeTheDiskIsFull",
            .route = InPlace,
            .failing = {{S::GiveOwner, F::Denied}, {S::WriteNewFile, F::NoSpace}}},
        // POSIX flistxattr or fsetxattr: EIO; Windows SetSecurityInfo failing
        // otherwise.
        Row{.name = "AccessListFailsOtherwise",
            .route = Refused,
            .failing = {{S::GiveAccessList, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // POSIX fstat or fchown: EIO.
        Row{.name = "OwnerFailsOtherwise",
            .route = Refused,
            .failing = {{S::GiveOwner, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // POSIX fsetxattr of user.*: E2BIG or EIO.
        Row{.name = "UserAttributesAreDropped",
            .route = Replaced,
            .failing = {{S::GiveUserAttributes, F::Other}}},
        // What POSIX would say if asked for a new output's missing old file:
        // flistxattr on no descriptor, EBADF.
        Row{.name = "NewOutputTakesNoIdentity",
            .route = Replaced,
            .kind = New,
            .failing = {{S::GiveAccessList, F::Other}}},
        // POSIX fsetxattr: EIO.
        Row{.name = "NamedNewFileGoesWhenIdentityFails",
            .route = Refused,
            .failing = {{S::GiveLabel, F::Other}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Old,
            .reported = F::Other},
        // Writing, flushing or naming the new file fails: the old file stays.
        // POSIX write: ENOSPC, EIO; fsync: EIO; linkat: ENOSPC, EIO, EEXIST.
        Row{.name = "DiskFullWhileWriting",
            .route = Refused,
            .failing = {{S::WriteNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "WriteFailsOnANewOutput",
            .route = Refused,
            .kind = New,
            .failing = {{S::WriteNewFile, F::Other}},
            .holds = Holds::Nothing,
            .reported = F::Other},
        // Windows WriteFile: ERROR_ACCESS_DENIED from a filter driver (a
        // virus scanner).
        Row{.name = "WriteDeniedIsNoReasonForInPlace",
            .route = Refused,
            .failing = {{S::WriteNewFile, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::Denied},
        Row{.name = "FlushFails",
            .route = Refused,
            .failing = {{S::FlushNewFile, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // Windows FlushFileBuffers: ERROR_INVALID_FUNCTION from a network
        // redirector that has no flush.
        Row{.name = "FlushCannotBeDoneIsNoSuccess",
            .route = Refused,
            .failing = {{S::FlushNewFile, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::Unsupported},
        Row{.name = "NamingFails",
            .route = Refused,
            .failing = {{S::NameNewFile, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // Naming refused is no reason to write in place: the folder took
        // the new file, and would take the write just as little (linkat:
        // EACCES from a security module).
        Row{.name = "NamingDeniedKeepsTheOldFile",
            .route = Refused,
            .failing = {{S::NameNewFile, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Denied,
            .reason = "injected"},
        Row{.name = "LinkOfANewOutputFails",
            .route = Refused,
            .kind = New,
            .failing = {{S::LinkNewFileAsOutput, F::Other}},
            .holds = Holds::Nothing,
            .reported = F::Other},
        Row{.name = "NameAppearedBeforeTheLinkIsRenamedOver",
            .route = Replaced,
            .kind = New,
            .facts = {.name_taken_before_link = true}},
        // The rename is refused: the folder, a mount or a holder stands in
        // the way. Where a refusal cannot be a hold, it is tried once.
        // POSIX rename: EACCES or EPERM (a sticky or unwritable folder).
        Row{.name = "RenameDenied", .route = InPlace, .failing = {{S::PutInPlace, F::Denied}}, .renames = 1},
        // POSIX rename: EBUSY (a file mounted over the output).
        Row{.name = "OutputIsAMountPoint",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Busy}},
            .renames = 1},
        // POSIX rename: EXDEV (a bind mount); Windows: ERROR_NOT_SAME_DEVICE.
        Row{.name = "OutputOnAnotherDevice",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::CrossDevice}},
            .renames = 1},
        // POSIX rename: EEXIST (Debian 13's fusefat).
        Row{.name = "FileSystemThatCannotRenameOverAFile",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Exists}},
            .renames = 1},
        // POSIX rename: EIO.
        Row{.name = "RenameFailsOtherwise",
            .route = Refused,
            .failing = {{S::PutInPlace, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other,
            .renames = 1},
        // POSIX rename: EACCES.
        Row{.name = "RenameOfANewOutputDenied",
            .route = Refused,
            .kind = New,
            .failing = {{S::PutInPlace, F::Denied}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        // Windows before 10 1607, or a volume other than NTFS: the rename
        // that keeps readers is refused (Unsupported), the plain one works.
        Row{.name = "RenameThatKeepsReadersIsMissing",
            .route = Replaced,
            .facts = {.unnamed_files = false, .behaviour = Windows, .keeping_readers = false},
            .renames = 2},
        // Windows MoveFileEx or SetFileInformationByHandle:
        // ERROR_SHARING_VIOLATION while a scanner holds the old file. A
        // holder that lets go within about a second is waited for; one that
        // holds on longer is given up on after about a second, in a bounded
        // number of tries, and the file is written in place.
        Row{.name = "HolderLetsGoWithinTheWait",
            .route = Replaced,
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .held_for = std::chrono::milliseconds(300)},
            .waited = {std::chrono::milliseconds(300), AboutASecond.most}},
        Row{.name = "HolderOutlastsTheWait",
            .route = InPlace,
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .held_for = Forever,
                      .holder_shares_writing = true},
            .waited = AboutASecond,
            .renames_at_most = 100},
        // A holder that shares no writing (it has the file open for writing,
        // or lets nobody else write it) refuses the write in place too:
        // CreateFileW sharing only reading, ERROR_SHARING_VIOLATION. The old
        // file stays, and the message gives that refusal.
        Row{.name = "HolderSharingNoWritingOutlastsTheWaitAndKeepsTheOldFile",
            .route = Refused,
            .facts = {.unnamed_files = false, .behaviour = Windows, .held_for = Forever},
            .holds = Holds::Old,
            .reported = F::SharingViolation,
            .waited = AboutASecond,
            .renames_at_most = 100,
            .reason = "in use, sharing no writing"},
        // Windows MoveFileEx: ERROR_ACCESS_DENIED while a program holds the
        // old file, which a look (CreateFileW for deletion, sharing nothing:
        // ERROR_SHARING_VIOLATION) shows still held: waited for as above.
        Row{.name = "RefusalWhileTheOutputIsSeenHeldIsWaitedFor",
            .route = Replaced,
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .held_denying_for = std::chrono::milliseconds(250)},
            .waited = {std::chrono::milliseconds(250), AboutASecond.most}},
        Row{.name = "RefusalWhileTheOutputIsSeenHeldOutlastsTheWait",
            .route = InPlace,
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .held_denying_for = Forever,
                      .holder_shares_writing = true},
            .waited = AboutASecond,
            .renames_at_most = 100},
        // Windows: ERROR_ACCESS_DENIED from a holder that let go before the
        // system could tell: tried again at once, with no wait, a bounded
        // number of times; then written in place.
        Row{.name = "RefusalThatMayBeAHoldIsTriedAgainAtOnce",
            .route = Replaced,
            .facts = {.unnamed_files = false, .behaviour = Windows, .denied_for = 2},
            .renames = 3},
        Row{.name = "RefusalThatMayBeAHoldOutlastsTheTries",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .renames_at_most = 100},
        Row{.name = "StopWhileWaitingForAHolderKeepsTheOldFile",
            .route = Refused,
            .facts = {.stop_after = S::PutInPlace,
                      .unnamed_files = false,
                      .behaviour = Windows,
                      .held_for = Forever},
            .holds = Holds::Old,
            .reported = F::Stopped,
            .renames = 1},
        Row{.name = "StopWhileARefusalMayBeAHoldKeepsTheOldFile",
            .route = Refused,
            .facts =
                {.stop_after = S::PutInPlace, .unnamed_files = false, .behaviour = Windows, .denied_for = 5},
            .holds = Holds::Old,
            .reported = F::Stopped,
            .renames = 1},
        // After the rename: the new image is in place, and a failure is said
        // as such. POSIX fsync of the folder: EIO, or EINVAL where it cannot
        // be flushed (Unsupported); syncfs, close (NFS), fsync, unlink: EIO.
        Row{.name = "FolderFlushRefusedFlushesTheFileSystem",
            .route = Replaced,
            .failing = {{S::FlushFolder, F::Unsupported}}},
        // Linux open of the folder for its flush: EACCES, where the user may
        // write the folder but not read it.
        Row{.name = "UnreadableFolderFlushesTheFileSystem",
            .route = Replaced,
            .failing = {{S::FlushFolder, F::Denied}}},
        Row{.name = "UnreadableFolderAndFileSystemCannotBeFlushed",
            .route = Replaced,
            .failing = {{S::FlushFolder, F::Denied}, {S::FlushFileSystem, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "FolderAndFileSystemCannotBeFlushed",
            .route = Replaced,
            .failing = {{S::FlushFolder, F::Unsupported}, {S::FlushFileSystem, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "CloseAfterTheRenameFails",
            .route = Replaced,
            .failing = {{S::CloseNewFile, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "FlushUnderTheFinalNameFails",
            .route = Replaced,
            .failing = {{S::FlushNewFileAgain, F::Other}},
            .facts = {.behaviour = Btrfs},
            .reported = F::Other,
            .says = AfterRename},
        Row{.name = "NewOutputWhoseSecondFlushFailsIsTakenBack",
            .route = Replaced,
            .kind = New,
            .failing = {{S::FlushNewFileAgain, F::Other}},
            .facts = {.behaviour = Btrfs},
            .holds = Holds::Nothing,
            .reported = F::Other},
        // Only a new output that took its name by a link is taken back: one
        // renamed from a fresh name of its own (no unnamed files: FAT, NFS)
        // stays, and the message says the image may not be on disk.
        Row{.name = "FreshNamedNewOutputWhoseSecondFlushFailsStays",
            .route = Replaced,
            .kind = New,
            .failing = {{S::FlushNewFileAgain, F::Other}},
            .facts = {.unnamed_files = false, .behaviour = Vfat},
            .reported = F::Other,
            .says = AfterRename,
            .reason = "injected"},
        Row{.name = "NewOutputThatCannotBeTakenBackIsSaidToBeUnsure",
            .route = Replaced,
            .kind = New,
            .failing = {{S::FlushNewFileAgain, F::Other}, {S::TakeBackNewOutput, F::Other}},
            .facts = {.behaviour = Btrfs},
            .reported = F::Other,
            .says = "the new output is there but may not be whole on disk"},
        // The flushes each file system needs, and no more.
        Row{.name = "Ext4WithoutUnnamedFiles",
            .route = Replaced,
            .facts = {.unnamed_files = false, .behaviour = Ext4},
            .flushes = 2},
        // Without /proc an unnamed file could not be named, so none is made
        // (Unsupported): a file flushed under its temporary name keeps its
        // length on Btrfs.
        Row{.name = "BtrfsWithoutUnnamedFiles",
            .route = Replaced,
            .facts = {.unnamed_files = false, .behaviour = Btrfs},
            .flushes = 2},
        Row{.name = "UnknownWithUnnamedFiles",
            .route = Replaced,
            .facts = {.behaviour = Unknown},
            .flushes = 3},
        // A stop before the last check keeps the old file, also instead of
        // writing in place; one after it lets the save finish. Stops: POSIX
        // signals, Windows Ctrl+C or closing the console; rename: EBUSY.
        Row{.name = "StopWinsOverInPlace",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopWhileWritingKeepsTheOldFile",
            .route = Refused,
            .facts = {.stop_after = S::WriteNewFile},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StopAfterTheLastCheckLetsTheSaveFinish",
            .route = Replaced,
            .facts = {.stop_after = S::PutInPlace}},
        Row{.name = "StopDuringARefusedRenameKeepsTheOldFile",
            .route = Refused,
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.stop_after = S::PutInPlace},
            .holds = Holds::Old,
            .reported = F::Stopped},
        // Append-only folders: no name is made that could not go again.
        // POSIX statx STATX_ATTR_APPEND (chattr +a); without /proc or on FUSE
        // no unnamed file (Unsupported).
        Row{.name = "AppendOnlyFolderIsWrittenInPlace",
            .route = InPlace,
            .facts = {.append_only = true, .unnamed_files = false}},
        Row{.name = "StopBeforeAnAppendOnlyFolderIsWrittenInPlace",
            .route = Refused,
            .facts = {.stop_before = true, .append_only = true, .unnamed_files = false},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "AppendOnlyFolderTakesAnUnnamedNewOutput",
            .route = Replaced,
            .kind = New,
            .facts = {.append_only = true}},
        Row{.name = "AppendOnlyFolderWithoutUnnamedFilesRefusesANewOutput",
            .route = Refused,
            .kind = New,
            .facts = {.append_only = true, .unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied},
        // Where the system cannot tell, the name that stays is said.
        // POSIX rename and unlink in a folder made append-only (chattr +a)
        // on a file system whose flags cannot be read: EPERM. The name that
        // cannot go needs no folder flush.
        Row{.name = "UnseenAppendOnlyFolderNamesTheFileLeft",
            .route = InPlace,
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .reported = F::Denied,
            .left = true,
            .says = "the output was written, but this new file beside it could not be removed:",
            .flushes = 1},
        Row{.name = "UnseenAppendOnlyFolderRefusesANewOutputAndNamesTheFileLeft",
            .route = Refused,
            .kind = New,
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .holds = Holds::Nothing,
            .reported = F::Denied,
            .left = true,
            .says = "this new file beside the output could not be removed:"},
        // POSIX write: EDQUOT part-way through the write in place.
        Row{.name = "UnseenAppendOnlyFolderWithTheOutputIncompleteNamesTheFileLeft",
            .route = InPlace,
            .failing = {{S::WriteInPlace, F::NoSpace}},
            .facts = {.append_only = true, .append_only_seen = false, .unnamed_files = false},
            .holds = Holds::Damaged,
            .reported = F::NoSpace,
            .left = true,
            .says = "the output is now incomplete, and this new file beside it could not be removed:"},
        // POSIX write: ENOSPC; unlink: EIO.
        Row{.name = "NewFileThatCannotBeRemovedIsNamed",
            .route = Refused,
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
            .route = Refused,
            .failing = {{S::WriteNewFile, F::NoSpace}, {S::RemoveNewFileName, F::Other}},
            .facts = {.unnamed_files = false, .marked_to_go = true, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // Windows: the mark comes off right before the rename, so that the
        // renamed file stays once its handle closes ...
        Row{.name = "MarkedNewFileIsKeptOnceRenamed",
            .route = Replaced,
            .facts = {.unnamed_files = false, .marked_to_go = true, .behaviour = Windows}},
        // ... and where it cannot come off (SetFileInformationByHandle,
        // FileDispositionInfo: ERROR_ACCESS_DENIED), nothing is renamed: the
        // refusal says nothing of the folder or a holder, so the old file
        // stays, not written in place, and the new one goes with its handle.
        Row{.name = "NewFileThatCannotBeKeptKeepsTheOldFile",
            .route = Refused,
            .failing = {{S::KeepNewFile, F::Denied}},
            .facts = {.unnamed_files = false, .marked_to_go = true, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::Denied,
            .renames = 0},
        // Windows: a file system that refuses the mark (a network
        // redirector: ERROR_INVALID_PARAMETER) keeps the name when the handle
        // closes; the save removes it (DeleteFileW). WriteFile:
        // ERROR_DISK_FULL.
        Row{.name = "UnmarkedNewFileIsRemovedByName",
            .route = Refused,
            .failing = {{S::WriteNewFile, F::NoSpace}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // ... and where DeleteFileW fails too (ERROR_ACCESS_DENIED), the
        // file left is said, with its path.
        Row{.name = "UnmarkedNewFileThatCannotBeRemovedIsNamed",
            .route = Refused,
            .failing = {{S::WriteNewFile, F::NoSpace}, {S::RemoveNewFileName, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NoSpace,
            .left = true,
            .says = "this new file beside the output could not be removed:"},
        // Fresh names, one per try: a taken one says so (POSIX open with
        // O_EXCL, or linkat: EEXIST; Windows CreateFileW with CREATE_NEW:
        // ERROR_FILE_EXISTS), and the next is tried: names left by earlier runs
        // are skipped, and a folder where every name is taken is given up on
        // after a bounded number of tries (CheckSave bounds them for every row).
        Row{.name = "TakenFreshNamesAreSkipped",
            .route = Replaced,
            .facts = {.unnamed_files = false, .names_taken = 3}},
        Row{.name = "ManyTakenFreshNamesAreSkipped",
            .route = Replaced,
            .facts = {.unnamed_files = false, .names_taken = 30}},
        Row{.name = "NamingSkipsTakenFreshNames", .route = Replaced, .facts = {.names_taken = 30}},
        Row{.name = "NamingFindsEveryFreshNameTaken",
            .route = Refused,
            .facts = {.names_taken = EveryName},
            .holds = Holds::Old,
            .reported = F::Exists,
            .reason = "every fresh name tried was taken"},
        // Two parts fail: the owner's failure is said before the access
        // list's (SetSecurityInfo: ERROR_ACCESS_DENIED, which alone would
        // write in place); an owner that is the same lets the access list's
        // stand.
        Row{.name = "OwnerFailureIsSaidBeforeTheAccessList",
            .route = Refused,
            .failing = {{S::GiveOwner, F::Other}, {S::GiveAccessList, F::Denied}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "OwnerTheSameLetsTheAccessListFailureStand",
            .route = Refused,
            .failing = {{S::GiveOwner, F::Unsupported}, {S::GiveAccessList, F::Other}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .owner_matches = true},
            .holds = Holds::Old,
            .reported = F::Other}),
    [](const auto& info) { return info.param.name; });

// What holds for an existing output and a new one alike: what the name held
// before (the old file, or nothing) is what it holds after a refusal.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SavePolicy,
    ::testing::ValuesIn(ForRegularAndNew({
        // A file system that makes no file at all, with a name or without:
        // FUSE without create or mknod says ENOSYS (Unsupported) to
        // open(O_TMPFILE) and to open(O_CREAT | O_EXCL) alike. No reason to
        // write in place: the old file stays.
        Row{.name = "NoNewFileEitherWay",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Unsupported}},
            .facts = {.unnamed_files = false},
            .holds = Holds::Old,
            .reported = F::Unsupported},
        // Neither rename is offered: Windows' that keeps readers and its
        // plain one both refused as not supported (a network redirector:
        // ERROR_INVALID_FUNCTION). Not a reason to write in place.
        Row{.name = "RenameUnsupportedBothWays",
            .route = Refused,
            .failing = {{S::PutInPlace, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .keeping_readers = false},
            .holds = Holds::Old,
            .reported = F::Unsupported,
            .renames = 2,
            .reason = "injected"},
        // After the rename a folder flush that fails is said, with the new
        // image in place (POSIX fsync of the folder: EIO).
        Row{.name = "FolderFlushFails",
            .route = Replaced,
            .failing = {{S::FlushFolder, F::Other}},
            .reported = F::Other,
            .says = AfterRename},
        // Which failure is said when two fail after the rename: the first,
        // the flush (POSIX fsync: EIO, then close: ENOSPC from NFS).
        Row{.name = "FlushFailureIsSaidBeforeTheClose",
            .route = Replaced,
            .failing = {{S::FlushFolder, F::Other}, {S::CloseNewFile, F::NoSpace}},
            .reported = F::Other,
            .says = AfterRename},
        // The flushes each file system needs, and no more.
        Row{.name = "Ext4", .route = Replaced, .facts = {.behaviour = Ext4}, .flushes = 2},
        Row{.name = "Btrfs", .route = Replaced, .facts = {.behaviour = Btrfs}, .flushes = 3},
        Row{.name = "Vfat",
            .route = Replaced,
            .facts = {.unnamed_files = false, .behaviour = Vfat},
            .flushes = 3},
        // A stop before the save's last check keeps what was there.
        Row{.name = "StopBeforeTheLastCheck",
            .route = Refused,
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "EveryFreshNameTaken",
            .route = Refused,
            .facts = {.unnamed_files = false, .names_taken = EveryName},
            .holds = Holds::Old,
            .reported = F::Exists,
            .reason = "every fresh name tried was taken"},
        // A fresh name too long for the system beside an output whose path
        // is near its limit: Windows CreateFileW past 32,767 characters
        // (ERROR_FILENAME_EXCED_RANGE, which the platform's own check of the
        // limit says too). Refused in the tool's words.
        Row{.name = "FreshNameTooLong",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::NameTooLong}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .holds = Holds::Old,
            .reported = F::NameTooLong,
            .reason = "the name is too long for a temporary file beside it"},
    })),
    [](const auto& info) { return info.param.name; });

// The owner and the label, part by part. Windows carries neither: it says
// so (ERROR_NOT_SUPPORTED) with whether the new file's are the old one's
// all the same (GetSecurityInfo with OWNER_ or LABEL_SECURITY_INFORMATION
// on both files, EqualSid; no label on either is the same). POSIX tries
// both and, refused, looks: fchown EPERM where the file system refuses
// every change of owner, fsetxattr of security.selinux EACCES where the
// policy lets the user make the file but not relabel it. The same:
// replaced. Different (an elevated user's new files belong to
// Administrators; a low-integrity old file; another user's file): written
// in place, which keeps them.
INSTANTIATE_TEST_SUITE_P(
    Parts, SavePolicy,
    ::testing::ValuesIn(ForOwnerAndLabel({
        Row{.name = "NotCarriedButTheSame",
            .route = Replaced,
            .failing = {{S::GiveOwner, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .owner_matches = true},
            .renames = 1},
        Row{.name = "NotCarriedAndDifferent",
            .route = InPlace,
            .failing = {{S::GiveOwner, F::Unsupported}},
            .facts = {.unnamed_files = false, .behaviour = Windows},
            .renames = 0},
        Row{.name = "RefusedButTheSame",
            .route = Replaced,
            .failing = {{S::GiveOwner, F::Denied}},
            .facts = {.owner_matches = true},
            .renames = 1},
        Row{.name = "RefusedAndDifferent",
            .route = InPlace,
            .failing = {{S::GiveOwner, F::Denied}},
            .renames = 0},
        // GetSecurityInfo failing otherwise (ERROR_INVALID_HANDLE); POSIX
        // fchown or fsetxattr: EIO. It stands, whatever the look found.
        Row{.name = "FailsOtherwiseThoughTheSame",
            .route = Refused,
            .failing = {{S::GiveOwner, F::Other}},
            .facts = {.unnamed_files = false, .behaviour = Windows, .owner_matches = true},
            .holds = Holds::Old,
            .reported = F::Other},
    })),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
