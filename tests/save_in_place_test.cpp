// The save's decisions for writing into the output itself, against a fake
// system: room for the whole image before a byte changes, what a failure
// part-way says, and outputs found open (storage and pipes).
#include <gtest/gtest.h>

#include "fake/save_rows.hpp"
#include "files/files.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pairswap::testing {
namespace {

// The image went out whole, but a flush or close failed after it: the
// output is not sure to be the old file nor the new one.
constexpr const char* Incomplete = "the output is now incomplete";

class SaveInPlace : public ::testing::TestWithParam<Row> {};

TEST_P(SaveInPlace, WritesOnlyWhatFits) { CheckSave(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, SaveInPlace,
    ::testing::Values(
        Row{.name = "StopAfterInPlaceBeganLetsItFinish",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.stop_after = S::OpenInPlace}},
        // Room for the whole image, sure before a byte changes. The replacement
        // is refused first (POSIX open(O_TMPFILE) EACCES, rename EBUSY on a
        // file mounted over the output); then POSIX fallocate
        // (FALLOC_FL_KEEP_SIZE): ENOSPC, or EOPNOTSUPP (Unsupported);
        // RLIMIT_FSIZE; statvfs's f_bavail, or none; Btrfs copies on write;
        // a quota that statvfs does not show stops the write with EDQUOT.
        Row{.name = "InPlaceDoesNotFit",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.reserved = F::NoSpace, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "FileSizeLimitIsBelowTheImage",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.size_limit = Short}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // Both a file-size limit below the image and an allocation that
        // fails (fallocate: EIO): the limit is said, in the system's words
        // for a file too large (EFBIG), not the allocation's.
        Row{.name = "FileSizeLimitIsSaidBeforeTheAllocationsFailure",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.reserved = F::Other, .size_limit = Short}},
            .holds = Holds::Old,
            .reported = F::NoSpace,
            .reason = nullptr},
        // POSIX fallocate(FALLOC_FL_KEEP_SIZE) worked, and statvfs then shows
        // the room taken: what was allocated is not counted twice.
        Row{.name = "AllocatedAheadNeedsNoFreeSpace",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.free = 0}}},
        // POSIX fallocate: EIO. Said as the system said it, not as a full
        // disk.
        Row{.name = "AllocationFailsOtherwise",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.reserved = F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        Row{.name = "NoReservationAndTooLittleFreeSpace",
            .route = Refused,
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.room = {.reserved = F::Unsupported, .free = Short, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "NoReservationButFreeSpace",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.room = {.reserved = F::Unsupported, .free = 524288}}},
        Row{.name = "NoReservationAndFreeSpaceUnknown",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Busy}},
            .facts = {.room = {.reserved = F::Unsupported, .free = std::nullopt}}},
        Row{.name = "CopyOnWriteReservesNothingForAnOverwrite",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.copy_on_write = true, .free = Short, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "QuotaTheFreeSpaceDoesNotShow",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.room = {.copy_on_write = true, .fits = false}},
            .holds = Holds::Damaged,
            .reported = F::NoSpace},
        Row{.name = "RemovalOfTheNewFileCannotBeFlushed",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Busy}, {S::FlushFolder, F::Other}},
            .reported = F::Other,
            .says = "the output was written, but the new file's removal may not be on disk"},
        // The rename refused after naming (POSIX rename: EBUSY on a mount
        // point, EXDEV; Debian 13's fusefat: EEXIST) where the folder cannot
        // be flushed by itself (Linux open of the folder for reading: EACCES,
        // where the user may write it but not read it; fsync of the folder:
        // EINVAL): the removed name goes to disk with the file system's
        // flush, through the file written in place while it is still open.
        Row{.name = "RemovalInAnUnreadableFolderIsFlushedThroughTheOutput",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Busy}, {S::FlushFolder, F::Denied}}},
        Row{.name = "RemovalWhereNeitherFolderNorFileSystemIsFlushed",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::CrossDevice},
                        {S::FlushFolder, F::Unsupported},
                        {S::FlushFileSystem, F::Other}},
            .reported = F::Other,
            .says = "the output was written, but the new file's removal may not be on disk"},
        // A write in place that fails ends the save there: the removal is
        // not flushed too, which would cost a flush and say nothing more
        // (POSIX write: ENOSPC part-way).
        Row{.name = "RemovalIsNotFlushedAfterAFailedWriteInPlace",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Busy}, {S::WriteInPlace, F::NoSpace}},
            .holds = Holds::Damaged,
            .reported = F::NoSpace,
            .flushes = 1},
        // The output's close fails too (NFS: ENOSPC): what it says of the
        // output comes before the removal's.
        Row{.name = "CloseFailureIsSaidBeforeAnUnsureRemoval",
            .route = InPlace,
            .failing = {{S::PutInPlace, F::Busy}, {S::FlushFolder, F::Other}, {S::CloseInPlace, F::NoSpace}},
            .reported = F::NoSpace,
            .says = Incomplete},
        Row{.name = "InPlaceCannotBeOpened",
            .route = Refused,
            .failing = {{S::PutInPlace, F::Busy}, {S::OpenInPlace, F::Denied}},
            .holds = Holds::Old,
            .reported = F::Denied},
        Row{.name = "CharacterDeviceTellsNothingAndIsWritten",
            .route = InPlace,
            .kind = Storage,
            .facts = {.room = {.reserved = F::Unsupported, .free = std::nullopt}}},
        Row{.name = "OwnDescriptorFileWithoutRoom",
            .route = Refused,
            .kind = Storage,
            .facts = {.room = {.reserved = F::NoSpace, .fits = false}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // Writing in place or into storage fails: reported, and said where
        // a byte had changed. POSIX write: ENOSPC part-way (a device's end,
        // a full disk) or at the first byte, EIO.
        Row{.name = "InPlaceWriteFails",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}, {S::WriteInPlace, F::NoSpace}},
            .holds = Holds::Damaged,
            .reported = F::NoSpace},
        Row{.name = "InPlaceWriteFailsAtItsFirstByte",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}, {S::WriteInPlaceAtStart, F::Other}},
            .holds = Holds::Old,
            .reported = F::Other},
        // POSIX write: one byte written, then EIO.
        Row{.name = "InPlaceWriteFailsAfterOneByte",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}, {S::WriteInPlace, F::Other}},
            .facts = {.reaches = 1},
            .holds = Holds::Damaged,
            .reported = F::Other},
        Row{.name = "StreamWriteFails",
            .route = InPlace,
            .kind = Storage,
            .failing = {{S::WriteInPlace, F::NoSpace}},
            .holds = Holds::Damaged,
            .reported = F::NoSpace},
        // Windows WriteFile: ERROR_NO_DATA once the reader has gone, after
        // the first piece (64 KiB); POSIX write: EPIPE.
        Row{.name = "PipeWriteFails",
            .route = InPlace,
            .kind = Pipe,
            .failing = {{S::WriteInPlace, F::Other}},
            .facts = {.reaches = 65536},
            .holds = Holds::Damaged,
            .reported = F::Other},
        // POSIX write: EPIPE at the first byte; the reader got nothing.
        Row{.name = "PipeWriteFailsBeforeAnyByte",
            .route = InPlace,
            .kind = Pipe,
            .failing = {{S::WriteInPlace, F::Other}},
            .facts = {.reaches = 0},
            .holds = Holds::Old,
            .reported = F::Other},
        // POSIX write: EPIPE after one byte, or with all but the last.
        Row{.name = "PipeWriteFailsAfterOneByte",
            .route = InPlace,
            .kind = Pipe,
            .failing = {{S::WriteInPlace, F::Other}},
            .facts = {.reaches = 1},
            .holds = Holds::Damaged,
            .reported = F::Other},
        Row{.name = "PipeWriteFailsWithAllButOneByte",
            .route = InPlace,
            .kind = Pipe,
            .failing = {{S::WriteInPlace, F::Other}},
            .facts = {.reaches = Short},
            .holds = Holds::Damaged,
            .reported = F::Other},
        // POSIX close: EIO (close may report it on any descriptor) once the
        // reader got the whole image: nothing to add about what it got.
        Row{.name = "PipeCloseFailsAfterTheWholeImage",
            .route = InPlace,
            .kind = Pipe,
            .failing = {{S::CloseInPlace, F::Other}},
            .reported = F::Other},
        Row{.name = "StreamWriteFailsAtItsFirstByte",
            .route = InPlace,
            .kind = Storage,
            .failing = {{S::WriteInPlaceAtStart, F::NoSpace}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        // The flush after a write in place: a regular file must be flushed;
        // a device, pipe or console that cannot be has taken what it can.
        // POSIX fsync: EIO; EINVAL or EROFS on a special file; close: EIO;
        // Windows FlushFileBuffers: ERROR_INVALID_FUNCTION on a redirector,
        // and a pipe or console said Unsupported by the platform itself.
        Row{.name = "InPlaceFlushFails",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}, {S::FlushInPlace, F::Other}},
            .reported = F::Other,
            .says = Incomplete},
        Row{.name = "InPlaceFileThatCannotBeFlushedIsNoSuccess",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}, {S::FlushInPlace, F::Unsupported}},
            .reported = F::Unsupported,
            .says = Incomplete},
        Row{.name = "InPlaceCloseFails",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}, {S::CloseInPlace, F::Other}},
            .reported = F::Other,
            .says = Incomplete},
        // Two fail: the flush's failure is said, not the close's after it
        // (fsync: EIO; close: ENOSPC from NFS).
        Row{.name = "InPlaceFlushFailureIsSaidBeforeTheClose",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied},
                        {S::FlushInPlace, F::Other},
                        {S::CloseInPlace, F::NoSpace}},
            .reported = F::Other,
            .says = Incomplete,
            .reason = "injected"},
        Row{.name = "DeviceThatCannotBeFlushed",
            .route = InPlace,
            .kind = Storage,
            .failing = {{S::FlushInPlace, F::Unsupported}}},
        Row{.name = "ReadOnlyDeviceThatCannotBeFlushed",
            .route = InPlace,
            .kind = Storage,
            .failing = {{S::FlushInPlace, F::ReadOnly}}},
        Row{.name = "PipeThatCannotBeFlushed",
            .route = InPlace,
            .kind = Pipe,
            .failing = {{S::FlushInPlace, F::Unsupported}}},
        Row{.name = "DeviceFlushFailsOtherwise",
            .route = InPlace,
            .kind = Storage,
            .failing = {{S::FlushInPlace, F::Other}},
            .reported = F::Other,
            .says = Incomplete},
        // A device too small for the image is refused before a byte is written;
        // one as large is written. POSIX lseek(SEEK_END) gives a block
        // device's size.
        Row{.name = "DeviceTooSmall",
            .route = Refused,
            .kind = Storage,
            .facts = {.room = {.reserved = F::Unsupported, .capacity = Short}},
            .holds = Holds::Old,
            .reported = F::TooSmall},
        Row{.name = "DeviceLargeEnough",
            .route = InPlace,
            .kind = Storage,
            .facts = {.room = {.reserved = F::Unsupported, .capacity = 524288}}},
        // A device or file found open (/dev/fd/N) takes the image from its
        // descriptor's offset (POSIX lseek SEEK_CUR): the room is what lies
        // beyond it, and a file-size limit counts from the file's start.
        Row{.name = "DeviceTooSmallFromItsOffset",
            .route = Refused,
            .kind = Storage,
            .facts = {.room = {.reserved = F::Unsupported, .capacity = 524288, .offset = 1}},
            .holds = Holds::Old,
            .reported = F::TooSmall,
            .room = Short},
        Row{.name = "DeviceFullAtItsOffset",
            .route = Refused,
            .kind = Storage,
            .facts = {.room = {.reserved = F::Unsupported, .capacity = 524288, .offset = 524288}},
            .holds = Holds::Old,
            .reported = F::TooSmall,
            .room = 0},
        Row{.name = "DeviceLargeEnoughFromItsOffset",
            .route = InPlace,
            .kind = Storage,
            .facts = {.room = {.reserved = F::Unsupported, .capacity = 2ULL * 524288, .offset = 524288}}},
        Row{.name = "FileSizeLimitIsBelowTheImageFromItsOffset",
            .route = Refused,
            .kind = Storage,
            .facts = {.room = {.size_limit = 524288 + 100, .offset = 200}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "FileSizeLimitTakesTheImageFromItsOffset",
            .route = InPlace,
            .kind = Storage,
            .facts = {.room = {.size_limit = 524288 + 200, .offset = 200}}},
        // A pipe is written with stops free: one that comes ends the run there
        // and then, so none is ever found held. Storage keeps holding.
        Row{.name = "PipeIsWrittenWithStopsFree",
            .route = InPlace,
            .kind = Pipe,
            .facts = {.stop_before = true}},
        Row{.name = "StopBeforeAStreamIsWritten",
            .route = Refused,
            .kind = Storage,
            .facts = {.stop_before = true},
            .holds = Holds::Old,
            .reported = F::Stopped},
        Row{.name = "StreamIsNeverReplaced",
            .route = InPlace,
            .kind = Storage,
            .failing = {{S::MakeNewFile, F::Other}, {S::PutInPlace, F::Other}}},
        // Windows: a sparse or compressed output (GetFileInformationByHandleEx
        // FileBasicInfo: FILE_ATTRIBUTE_SPARSE_FILE, FILE_ATTRIBUTE_COMPRESSED),
        // written in place where the folder refuses a new file (CreateFileW:
        // ERROR_ACCESS_DENIED). FileAllocationInfo fills no hole and holds
        // nothing for compressed runs, whatever it answered: only the free
        // space counts (GetDiskFreeSpaceExW), and must hold the whole image.
        Row{.name = "SparseFileWithRoomInTheFreeSpaceIsWritten",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .room = {.free = 524288, .sparse = true}}},
        Row{.name = "SparseFileWithoutRoomInTheFreeSpaceIsRefused",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .room = {.free = Short, .fits = false, .sparse = true}},
            .holds = Holds::Old,
            .reported = F::NoSpace},
        Row{.name = "CompressedFileWithRoomInTheFreeSpaceIsWritten",
            .route = InPlace,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .room = {.free = 524288, .compressed = true}}},
        Row{.name = "CompressedFileWithoutRoomInTheFreeSpaceIsRefused",
            .route = Refused,
            .failing = {{S::MakeNewFile, F::Denied}},
            .facts = {.unnamed_files = false,
                      .behaviour = Windows,
                      .room = {.free = Short, .fits = false, .compressed = true}},
            .holds = Holds::Old,
            .reported = F::NoSpace}),
    [](const auto& info) { return info.param.name; });

// The message of a device too small gives its room in bytes.
TEST(SaveInPlace, DeviceTooSmallSaysItsRoom) {
  Disk disk;
  disk.kind = OutputKind::Storage;
  disk.facts.room = {.reserved = F::Unsupported, .capacity = 262144};
  FakeSystem system(disk);
  const auto image = CreateImageBuffer();
  ASSERT_NE(image, nullptr);
  SavedNames names;
  const Status status = SaveOutputImage(system, Widen("out").c_str(), *image, names);
  EXPECT_TRUE(status.is(F::TooSmall));
  EXPECT_EQ(status.bytes, 262144U);
}

}  // namespace
}  // namespace pairswap::testing
