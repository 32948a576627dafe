// The new file's states (os/system.hpp draws them): each step checks that it
// is asked in its order, takes the system's step, and moves on only where
// that step worked.
#include "os/system.hpp"

namespace pairswap {

// Carries a new file from Unnamed to Output by one of two roads: Name and then PutInPlace, or
// LinkAsOutput in one step. From Output, TakeBack leads to Gone; a file still open leaves through
// Discard instead, to Gone or, by way of NameLeft and RemoveName, to the same end. The flags set
// on the way record what has happened and are not cleared by later steps.
void NewFile::Expect(bool in_order) const {
  if (!in_order) {
    OutOfOrder();
  }
}

Identity NewFile::GiveOldIdentity(CarriedAttributes carried) {
  Expect(Open());
  return SystemGiveOldIdentity(carried);
}

Status NewFile::Write(ByteSpan image) {
  Expect(Open());
  return SystemWrite(image);
}

Status NewFile::Flush() {
  Expect(Open() || state_ == State::Output);
  const Status flushed = SystemFlush();
  // Once true it stays true: a later flush that fails, or one made after naming, does not undo it.
  flushed_unnamed_ = flushed_unnamed_ || (flushed.ok() && state_ == State::Unnamed);
  return flushed;
}

Status NewFile::Name() {
  Expect(state_ == State::Unnamed);
  const Status named = SystemName();
  if (named.ok()) {
    state_ = State::Named;
    was_named_ = true;
  }
  return named;
}

Status NewFile::LinkAsOutput() {
  Expect(state_ == State::Unnamed);
  const Status linked = SystemLinkAsOutput();
  if (linked.ok()) {
    state_ = State::Output;
    linked_ = true;
  }
  return linked;
}

Status NewFile::KeepOnClose() {
  Expect(state_ == State::Named);
  // The state stays Named, so PutInPlace can still follow.
  return SystemKeepOnClose();
}

Status NewFile::PutInPlace(Replacing how) {
  Expect(state_ == State::Named);
  const Status put = SystemPutInPlace(how);
  if (put.ok()) {
    state_ = State::Output;
  }
  return put;
}

Status NewFile::TakeBack() {
  Expect(state_ == State::Output);
  const Status taken = SystemTakeBack();
  if (taken.ok()) {
    state_ = State::Gone;
  }
  return taken;
}

Status NewFile::Close() {
  Expect(state_ == State::Output);
  return SystemClose();
}

Discarded NewFile::Discard() {
  Expect(Open());
  const Discarded left = SystemDiscard();
  // Moves on whatever the result, since no Status comes back: anything but NameLeft counts as
  // Gone.
  state_ = left == Discarded::NameLeft ? State::NameLeft : State::Gone;
  return left;
}

Status NewFile::RemoveName() {
  Expect(state_ == State::NameLeft);
  const Status removed = SystemRemoveName();
  if (removed.ok()) {
    state_ = State::Gone;
  }
  return removed;
}

Status NewFile::FlushFileSystem() {
  Expect(Open() || state_ == State::Output);
  return SystemFlushFileSystem();
}

void NewFile::LetGo() {
  // Discard has just set NameLeft when RemoveName runs, so its order check holds.
  if (Open() && Discard() == Discarded::NameLeft) {
    (void)RemoveName();  // where it cannot be removed, nothing more can be done
  }
}

}  // namespace pairswap
