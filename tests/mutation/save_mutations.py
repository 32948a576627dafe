"""Each decision of the save (src/files/save.cpp), changed one at a time: a
condition negated or dropped, a constant moved by one, a call or a
consequence removed, a look-up moved. Each change is a list of edits, each
an exact text found once in the file and what it becomes."""

SAVE = "src/files/save.cpp"
MUTATIONS = []


def change(name, what, *edits, file=SAVE):
    """Adds a change made of (old, new) edits; a single pair may be given flat."""
    if len(edits) == 2 and isinstance(edits[0], str):
        edits = (edits,)
    MUTATIONS.append({"name": name, "change": what, "file": file, "edits": list(edits)})


# How long a holder is waited for.
change("tries+1", "RenameTries 11 -> 12", "RenameTries = 11;", "RenameTries = 12;")
change("tries-1", "RenameTries 11 -> 10", "RenameTries = 11;", "RenameTries = 10;")
change("pause+1", "RenamePause 100 -> 101 ms", "RenamePause{100}", "RenamePause{101}")
change("pause-1", "RenamePause 100 -> 99 ms", "RenamePause{100}", "RenamePause{99}")
change("close-grace+1000", "ConsoleCloseGrace 4000 -> 5000 ms, as long as Windows waits",
       "ConsoleCloseGrace{4000}", "ConsoleCloseGrace{5000}")
change("first-attempt+1", "the tries counted from 2", "for (int attempt = 1;;", "for (int attempt = 2;;")

# Which failures let an existing output be written in place.
change("in-place-make-dropped", "a folder that refuses a new file: never in place",
       "return kind == Failure::Denied;\n    case Phase::GiveOldIdentity:",
       "return false;\n    case Phase::GiveOldIdentity:")
change("in-place-make-negated", "a new file's refusal: negated",
       "return kind == Failure::Denied;\n    case Phase::GiveOldIdentity:",
       "return kind != Failure::Denied;\n    case Phase::GiveOldIdentity:")
change("in-place-identity-denied", "an identity refused: never in place",
       "return kind == Failure::Denied || kind == Failure::Unsupported;",
       "return kind == Failure::Unsupported;")
change("in-place-identity-unsupported", "an identity that cannot be given: never in place",
       "return kind == Failure::Denied || kind == Failure::Unsupported;", "return kind == Failure::Denied;")
change("in-place-rename-denied", "a refused rename: never in place",
       "return kind == Failure::Denied || kind == Failure::Busy", "return kind == Failure::Busy")
change("in-place-rename-busy", "a mount point: never in place",
       "kind == Failure::Denied || kind == Failure::Busy || kind == Failure::SharingViolation ||",
       "kind == Failure::Denied || kind == Failure::SharingViolation ||")
change("in-place-rename-held", "a holder that outlasts the wait: never in place",
       "kind == Failure::Busy || kind == Failure::SharingViolation ||", "kind == Failure::Busy ||")
change("in-place-rename-cross-device", "another device: never in place",
       "kind == Failure::CrossDevice || kind == Failure::Exists;", "kind == Failure::Exists;")
change("in-place-rename-exists", "no rename over a file: never in place",
       "kind == Failure::CrossDevice || kind == Failure::Exists;", "kind == Failure::CrossDevice;")
change("in-place-default", "every other failure: in place", "default:\n      return false;",
       "default:\n      return true;")

# Which parts of the old identity the new file must not lack.
change("identity-owner", "the owner may be lacking",
       "if (!CountsAsGiven(given.owner, given.owner_matches)) {", "if (false) {")
change("identity-owner-matches-ignored", "an owner not carried never counts as the same",
       "CountsAsGiven(given.owner, given.owner_matches)", "CountsAsGiven(given.owner, false)")
change("identity-owner-matches-only", "an owner counts as given where it matches, whatever failed",
       "CountsAsGiven(given.owner, given.owner_matches)", "(given.owner.ok() || given.owner_matches)")
change("identity-mode", "the mode may be lacking", "if (!CountsAsGiven(given.mode, given.mode_matches)) {",
       "if (false) {")
change("identity-access-list", "the access list may be lacking",
       "if (!CountsAsGiven(given.access_list, given.access_list_matches)) {", "if (false) {")
change("identity-label", "the label may be lacking",
       "return CountsAsGiven(given.label, given.label_matches) ? Fine() : given.label;", "return Fine();")
change("identity-label-matches-ignored", "a label not carried never counts as the same",
       "CountsAsGiven(given.label, given.label_matches)", "CountsAsGiven(given.label, false)")
change("identity-user-attributes", "user attributes must be given too",
       "return CountsAsGiven(given.label, given.label_matches) ? Fine() : given.label;",
       "return CountsAsGiven(given.label, given.label_matches) ? given.user_attributes : given.label;")
change("identity-negated", "a part that was given counts as lacking",
       "if (!CountsAsGiven(given.owner, given.owner_matches)) {",
       "if (CountsAsGiven(given.owner, given.owner_matches)) {")
change("matches-ignored", "a refused mode counts as given whatever the new file shows",
       "(matches && (part.is(Failure::Denied)", "(true && (part.is(Failure::Denied)")
change("matches-never", "a refused mode never counts as given", "(matches && (part.is(Failure::Denied)",
       "(false && (part.is(Failure::Denied)")
change("matches-any-failure", "any failure counts as given where the mode matches",
       "(matches && (part.is(Failure::Denied) || part.is(Failure::Unsupported)))", "matches")
change("matches-denied-only", "only a refusal counts, not a call the medium lacks",
       "part.is(Failure::Denied) || part.is(Failure::Unsupported)", "part.is(Failure::Denied)")
change("matches-unsupported-only", "only a call the medium lacks counts, not a refusal",
       "part.is(Failure::Denied) || part.is(Failure::Unsupported)", "part.is(Failure::Unsupported)")

# Making the new file.
change("fresh-tries+1", "FreshNameTries 100 -> 101", "FreshNameTries = 100;", "FreshNameTries = 101;")
change("fresh-tries-1", "FreshNameTries 100 -> 99", "FreshNameTries = 100;", "FreshNameTries = 99;")
change("fresh-first-attempt-0", "the fresh names counted from 0", "for (int attempt = 1; tried",
       "for (int attempt = 0; tried")
change("fresh-retry-never", "a taken fresh name not followed by the next",
       "tried.is(Failure::Exists) && attempt < FreshNameTries", "false && attempt < FreshNameTries")
change("fresh-all-taken-unsaid", "every fresh name taken said as the last one's refusal",
       "return tried.is(Failure::Exists) ? Failed(Failure::Exists, messages::EveryFreshNameTaken) : tried;",
       "return tried;")
change("fresh-too-long-unsaid", "a fresh name too long said as the system says it",
       "if (tried.is(Failure::NameTooLong)) {", "if (false) {")
change("fresh-too-long-in-place", "a fresh name too long: the existing output written in place",
       "return kind == Failure::Denied;\n    case Phase::GiveOldIdentity:",
       "return kind == Failure::Denied || kind == Failure::NameTooLong;\n    case Phase::GiveOldIdentity:")
change("fresh-make-once", "one fresh name tried for a new file",
       "WithFreshName([&] { return output.MakeNewFile(Naming::Fresh); })", "output.MakeNewFile(Naming::Fresh)")
change("fresh-name-once", "one fresh name tried for an unnamed file",
       "WithFreshName([&] { return output.NameNewFile(); })", "output.NameNewFile()")
change("unnamed-always", "every new file counts as unnamed", "unnamed = made.ok();", "unnamed = true;")
change("unnamed-never", "no new file counts as unnamed", "unnamed = made.ok();", "unnamed = false;")
change("unnamed-fallback-negated", "the fresh name is tried where an unnamed file worked",
       "if (made.is(Failure::Unsupported)) {", "if (!made.is(Failure::Unsupported)) {")
change("append-only-new-dropped", "an existing output in an append-only folder also refused",
       "made = output.Kind() == OutputKind::New && output.FolderAppendOnly()",
       "made = output.FolderAppendOnly()")
change("append-only-folder-dropped", "every new output without unnamed files refused",
       "made = output.Kind() == OutputKind::New && output.FolderAppendOnly()",
       "made = output.Kind() == OutputKind::New")
change("removed-folder-failure-dropped", "a removed folder said missing even when the file was made",
       "if (!made.ok() && output.FolderRemoved()) {", "if (output.FolderRemoved()) {")
change("removed-folder-dropped", "every failure to make a file said missing",
       "if (!made.ok() && output.FolderRemoved()) {", "if (!made.ok()) {")

# The rename and the wait for holders.
change("rename-plain-first", "the plain rename first", "Replacing how = Replacing::KeepingReaders;",
       "Replacing how = Replacing::Plain;")
change("rename-fallback-unsupported-dropped", "any refusal falls back to the plain rename",
       "if (renamed.is(Failure::Unsupported) && how == Replacing::KeepingReaders) {",
       "if (how == Replacing::KeepingReaders) {")
change("rename-fallback-how-dropped", "the fallback not only from the rename that keeps readers",
       "if (renamed.is(Failure::Unsupported) && how == Replacing::KeepingReaders) {",
       "if (renamed.is(Failure::Unsupported)) {")
change("rename-fallback-call-removed", "the plain rename not tried",
       "how = Replacing::Plain;\n      renamed = output.PutInPlace(how);", "how = Replacing::Plain;")
change("held-never", "a holder never waited for", "const bool held = renamed.is(Failure::SharingViolation) ||",
       "const bool held = false &&")
change("held-violation-dropped", "a sharing violation not waited for",
       "const bool held = renamed.is(Failure::SharingViolation) ||\n                      ",
       "const bool held = ")
change("held-seen-dropped", "a refusal while the output is seen held not waited for",
       " ||\n                      (renamed.is(Failure::Denied) && output.OutputOpenElsewhere());", ";")
change("refusal-retried-always", "every refusal tried again",
       "(denied_may_be_sharing && renamed.is(Failure::Denied))", "(renamed.is(Failure::Denied))")
change("refusal-retried-never", "a refusal that may be a hold never tried again",
       "(denied_may_be_sharing && renamed.is(Failure::Denied))", "(false)")
change("tries-limit-dropped", "tried until the holder lets go", " || attempt == RenameTries ||", " ||")
change("stop-in-wait-dropped", "a stop does not end the wait",
       "attempt == RenameTries ||\n        output.StopRequested()) {", "attempt == RenameTries) {")
change("pause-negated", "paused for a refusal instead of a hold", "if (held) {\n      system.Pause",
       "if (!held) {\n      system.Pause")
change("pause-removed", "no pause between tries", "system.Pause(RenamePause);", "")
change("may-be-a-hold-false", "the platform's word on refusals ignored",
       "done.behaviour.denied_may_be_sharing);", "false);")
change("may-be-a-hold-true", "every refusal may be a hold", "done.behaviour.denied_may_be_sharing);",
       "true);")

# Replacing: the steps, in order, each stopping the replacement where it fails.
change("behaviour-between-naming-and-renaming", "the file system looked up between naming and renaming",
       ("  // Looked up first: no look falls between naming and renaming.\n  done.behaviour = output.FileSystemBehaviour();\n",
        ""),
       ("  const Status put = PutInPlaceWaitingForHolders(",
        "  done.behaviour = output.FileSystemBehaviour();\n  const Status put = PutInPlaceWaitingForHolders("))
change("named-unnamed-dropped", "an unnamed file counts as named", "done.named = !done.unnamed;", "done.named = true;")
change("write-failure-goes-on", "steps go on after the write failed",
       "return done.FailedAt(Phase::WriteNewFile, written);", "done.FailedAt(Phase::WriteNewFile, written);")
change("flush-failure-goes-on", "steps go on after the flush failed",
       "return done.FailedAt(Phase::FlushNewFile, flushed);", "done.FailedAt(Phase::FlushNewFile, flushed);")
change("identity-for-every-kind", "a new output given an identity",
       "if (output.Kind() == OutputKind::Regular) {\n    if (const Status given",
       "if (true) {\n    if (const Status given")
change("identity-kind-negated", "identity given only to a new output",
       "if (output.Kind() == OutputKind::Regular) {\n    if (const Status given",
       "if (output.Kind() != OutputKind::Regular) {\n    if (const Status given")
change("identity-removed", "no identity given", "IdentityFailure(output.GiveOldIdentity())", "Fine()")
change("write-removed", "the new file not written", "const Status written = output.WriteNewFile(image);",
       "const Status written = Fine();")
change("flush-removed", "the new file not flushed", "const Status flushed = output.FlushNewFile();",
       "const Status flushed = Fine();")
change("last-check-removed", "no last check for a stop",
       "if (output.StopRequested()) {\n    return done.FailedAt(Phase::LastCheck",
       "if (false) {\n    return done.FailedAt(Phase::LastCheck")
change("close-old-removed", "the old output still open when the new file takes its place",
       "  (void)output.CloseOldOutput();\n", "")
change("link-unnamed-dropped", "a named new output linked too",
       "if (done.unnamed && output.Kind() == OutputKind::New) {", "if (output.Kind() == OutputKind::New) {")
change("link-new-dropped", "an existing output linked over", "if (done.unnamed && output.Kind() == OutputKind::New) {",
       "if (done.unnamed) {")
change("linked-never", "a link never counts as done", "done.linked = linked.ok();", "done.linked = false;")
change("link-exists-not-passed", "a name that appeared fails the save",
       "if (!linked.is(Failure::Exists)) {", "if (true) {")
change("link-goes-on", "a linked output named and renamed too", "if (done.linked) {\n      return done;\n    }\n",
       "")
change("name-unnamed-dropped", "a named file named again", "  if (done.unnamed) {\n    if (const Status named",
       "  if (true) {\n    if (const Status named")
change("named-never", "a named file not known as named", "    done.named = true;\n", "")

# Flushing once the new file is the output.
change("folder-flush-no-fallback", "a folder that cannot be flushed by itself is not made durable otherwise",
       "return by_itself ? flushed : output.FlushFileSystem();", "return flushed;")
change("folder-flush-denied-stands", "a folder the user may not read fails the save after the rename",
       "!flushed.is(Failure::Denied) && ", "")
change("folder-flush-unsupported-stands", "a folder the system cannot flush fails the save after the rename",
       " && !flushed.is(Failure::Unsupported)", "")
change("flush-again-unnamed-dropped", "a named file flushed again on Btrfs",
       "(done.unnamed && !done.behaviour.unnamed_flush_keeps_length)",
       "(!done.behaviour.unnamed_flush_keeps_length)")
change("flush-again-length-dropped", "an unnamed file flushed again everywhere",
       "(done.unnamed && !done.behaviour.unnamed_flush_keeps_length)", "(done.unnamed)")
change("flush-again-rename-dropped", "not flushed again where the folder's flush misses the rename",
       " ||\n                           !done.behaviour.folder_flush_carries_rename;", ";")
change("flush-again-removed", "never flushed again", "Status settled = flush_again ? output.FlushNewFile() : Fine();",
       "Status settled = Fine();")
change("take-back-linked-dropped", "any output taken back when its second flush fails",
       "if (!settled.ok() && done.linked) {", "if (!settled.ok()) {")
change("take-back-negated", "unsure when taken back", "if (!output.TakeBackNewOutput().ok()) {",
       "if (output.TakeBackNewOutput().ok()) {")
change("take-back-consequence-removed", "an output not taken back not said to be unsure",
       'settled.consequence = messages::NewOutputMayNotBeWhole;', "")
change("take-back-close-removed", "the taken-back file not closed", "(void)output.CloseNewFile();", "")
change("folder-flush-removed", "the folder not flushed",
       "settled = settled.ok() ? FlushFolderOrFileSystem(output) : settled;", "")
change("close-failure-dropped", "a failed close after the rename not said",
       "settled.ok()) {\n    settled = closed;", "settled.ok()) {\n    (void)closed;")
change("after-rename-consequence-removed", "a failure after the rename not said as such",
       'settled.consequence = messages::NewImageMayNotBeOnDisk;', "")

# Room for a write in place.
change("room-for-pipe", "room looked up for a pipe",
       "  if (output.Kind() == OutputKind::Pipe) {\n    return Fine();\n  }\n  const Room room",
       "  const Room room")
change("capacity-negated", "capacity used where the device does not say", "if (room.capacity != 0) {",
       "if (room.capacity == 0) {")
change("capacity-offset-dropped", "a device's room counted without the offset",
       "room.capacity > room.offset ? room.capacity - room.offset : 0", "room.capacity")
change("capacity-offset-equal", "an offset at a device's end counted as before it",
       "room.capacity > room.offset ?", "room.capacity >= room.offset ?")
change("capacity-fits-strict", "a device exactly as large refused", "return left >= size ? Fine()",
       "return left > size ? Fine()")
change("capacity-bytes-removed", "a device's room not given", ".bytes = left}", ".bytes = 0}")
change("size-limit-offset-dropped", "a file-size limit counted without the offset",
       "if (room.offset + size > room.size_limit) {", "if (size > room.size_limit) {")
change("size-limit-equal", "a file exactly at the size limit refused",
       "if (room.offset + size > room.size_limit) {", "if (room.offset + size >= room.size_limit) {")
change("refusal-ignored", "an allocation the file system refused left to the free space",
       "if (room.allocation == Room::Allocation::Refused) {", "if (false) {")
change("refusal-any", "any answer but an allocation refused",
       "if (room.allocation == Room::Allocation::Refused) {",
       "if (room.allocation != Room::Allocation::Allocated) {")
change("allocated-copy-on-write-dropped", "an allocation trusted on a copy-on-write file system",
       "!room.copy_on_write && !room.sparse", "!room.sparse")
change("allocated-sparse-dropped", "an allocation trusted in a sparse file",
       "!room.sparse && !room.compressed;", "!room.compressed;")
change("allocated-compressed-dropped", "an allocation trusted in a compressed file",
       "!room.sparse && !room.compressed;", "!room.sparse;")
change("allocated-reserved-dropped", "room counted as allocated without an allocation",
       "room.allocation == Room::Allocation::Allocated && covers_overwrite;", "covers_overwrite;")
change("fits-allocated-dropped", "allocated room checked against the free space again",
       "const bool fits = allocated || !room.free_known", "const bool fits = !room.free_known")
change("fits-unknown-dropped", "unknown free space counted as none",
       "allocated || !room.free_known || room.free >= size", "allocated || room.free >= size")
change("fits-free-strict", "free space exactly as large refused", "room.free >= size;", "room.free > size;")

# Writing in place.
change("open-failure-dropped", "written though it could not be opened", "return opened;", "(void)opened;")
change("room-removed", "written without looking at the room",
       "Status written = CheckRoom(output, image.size());", "Status written = Fine();")
change("write-after-no-room", "written though it does not fit",
       "if (written.ok()) {\n    written = output.WriteInPlace", "if (true) {\n    written = output.WriteInPlace")
change("flush-after-failed-write", "flushed after a failed write, its answer kept",
       "if (written.ok()) {\n    written = output.FlushInPlace();", "if (true) {\n    written = output.FlushInPlace();")
change("in-place-flush-removed", "not flushed", "written = output.FlushInPlace();", "written = Fine();")
change("cannot-flush-unsupported-dropped", "a device that cannot be flushed fails the save",
       "written.is(Failure::Unsupported) || written.is(Failure::ReadOnly)", "written.is(Failure::ReadOnly)")
change("cannot-flush-read-only-dropped", "a read-only device that cannot be flushed fails the save",
       "written.is(Failure::Unsupported) || written.is(Failure::ReadOnly)", "written.is(Failure::Unsupported)")
change("cannot-flush-regular-dropped", "a regular file that cannot be flushed counts as saved",
       "cannot_flush && output.Kind() != OutputKind::Regular", "cannot_flush")
change("cannot-flush-dropped", "any flush failure of a device counts as saved",
       "cannot_flush && output.Kind() != OutputKind::Regular", "output.Kind() != OutputKind::Regular")
change("in-place-close-failure-dropped", "a failed close after writing in place not said",
       "written.ok()) {\n    written = closed;", "written.ok()) {\n    (void)closed;")
change("reached-zero-dropped", "a failure before any byte said to leave something",
       "if (written.ok() || reached == 0) {", "if (written.ok()) {")
change("written-ok-dropped", "a success said to leave something", "if (written.ok() || reached == 0) {",
       "if (reached == 0) {")
change("pipe-consequence-negated", "a pipe said to be incomplete, a file said to reach a reader",
       "if (output.Kind() != OutputKind::Pipe) {\n    written.consequence",
       "if (output.Kind() == OutputKind::Pipe) {\n    written.consequence")
change("incomplete-removed", "an incomplete output not said",
       'written.consequence = messages::OutputIncomplete;', "")
change("pipe-reached-dropped", "a pipe's reader said to get part whatever reached it",
       "} else if (reached < image.size()) {", "} else {")
change("pipe-part-removed", "a pipe's reader that got part not said",
       'written.consequence = messages::ReaderGotPart;', "")
change("in-place-stop-removed", "written in place after a stop",
       "return output.StopRequested() ? StoppedError() : Overwrite(output, image);",
       "return Overwrite(output, image);")

# A new file left beside the output.
change("left-reported-saved", "the removal's failure not reported after a save",
       "Status reported = saved.ok() ? discarded : saved;", "Status reported = saved;")
change("left-reported-discarded", "the save's failure hidden by the removal's",
       "Status reported = saved.ok() ? discarded : saved;", "Status reported = discarded;")
change("left-incomplete-always", "said incomplete whatever the save left",
       ": saved.consequence != nullptr ?", ": true ?")
change("left-incomplete-never", "an incomplete output not said with the file left",
       ": saved.consequence != nullptr ?", ": false ?")
change("left-path-removed", "the file left not named", "names.left_behind = output.NewFilePath();", "")

# What is replaced, written in place or refused.
change("hold-stops-removed", "stops not held for a replacement",
       "Status ReplaceOrOverwrite(System& system, Output& output, ByteSpan image, SavedNames& names) {\n"
       "  output.HoldStops(ConsoleCloseGrace);",
       "Status ReplaceOrOverwrite(System& system, Output& output, ByteSpan image, SavedNames& names) {")
change("append-only-regular-dropped", "a new output in an append-only folder written in place",
       "if (output.Kind() == OutputKind::Regular && output.FolderAppendOnly()) {",
       "if (output.FolderAppendOnly()) {")
change("append-only-folder-dropped-in-place", "every existing output written in place",
       "if (output.Kind() == OutputKind::Regular && output.FolderAppendOnly()) {",
       "if (output.Kind() == OutputKind::Regular) {")
change("discard-always", "the new file removed after a replacement too",
       "const Status discarded = result.ok() ? Fine() : RemoveNewFile(output);",
       "const Status discarded = RemoveNewFile(output);")
change("discard-never", "a new file never removed",
       "const Status discarded = result.ok() ? Fine() : RemoveNewFile(output);",
       "const Status discarded = Fine();")
change("name-left-negated", "the name removed where none was left, and kept where one was",
       "== Discarded::NameLeft ?", "!= Discarded::NameLeft ?")
change("name-left-kept", "a name left by the discard never removed",
       "? output.RemoveNewFileName() : Fine();", "? Fine() : Fine();")
change("name-removed-always", "a name removed whatever the discard left",
       "output.DiscardNewFile() == Discarded::NameLeft ?", "output.DiscardNewFile() == Discarded::NameLeft || true ?")
change("settle-removed", "no flush after the rename", "result = Settle(output, done);", "")
change("in-place-regular-dropped", "a new output written in place",
       "} else if (output.Kind() == OutputKind::Regular && AllowsInPlace(done.failure)) {",
       "} else if (AllowsInPlace(done.failure)) {")
change("in-place-allows-dropped", "written in place whatever failed",
       "} else if (output.Kind() == OutputKind::Regular && AllowsInPlace(done.failure)) {",
       "} else if (output.Kind() == OutputKind::Regular) {")
change("removal-flush-result-dropped", "the removal flushed after a failed write in place",
       "if (result.ok() && done.named && discarded.ok()) {", "if (done.named && discarded.ok()) {")
change("removal-flush-named-dropped", "the folder flushed where no name was made",
       "if (result.ok() && done.named && discarded.ok()) {", "if (result.ok() && discarded.ok()) {")
change("removal-flush-discarded-dropped", "the folder flushed where the name could not be removed",
       "if (result.ok() && done.named && discarded.ok()) {", "if (result.ok() && done.named) {")
change("removal-flush-removed", "a removed name not flushed", "      result = FlushFolderOrFileSystem(output);\n", "")
change("removal-consequence-removed", "an unsure removal not said",
       'result.ok() ? nullptr : messages::RemovalMayNotBeOnDisk;',
       "nullptr;")
change("left-behind-removed", "a file that cannot be removed not said",
       "return discarded.ok() ? result : LeftBehind(output, result, discarded, names);", "return result;")

# Finding the output, and where it goes.
change("find-failure-dropped", "a failure to find the output not said", "return found;\n  }", "(void)found;\n  }")
change("write-only-never", "a file the user may only write never found for writing",
       "if (found.is(Failure::Denied)) {", "if (false) {")
change("write-only-always", "every output found again for writing",
       "if (found.is(Failure::Denied)) {", "if (true) {")
change("obstacle-negated", "an obstacle ignored, and none refused",
       "obstacle.kind != Obstacle::None) {", "obstacle.kind == Obstacle::None) {")
change("pipe-held", "a pipe written with stops held",
       "case OutputKind::Pipe:\n      return Overwrite(*output, bytes);",
       "case OutputKind::Pipe:\n      output->HoldStops(ConsoleCloseGrace);\n      return Overwrite(*output, bytes);")
change("storage-hold-removed", "storage written with stops free",
       "case OutputKind::Storage:\n      output->HoldStops(ConsoleCloseGrace);", "case OutputKind::Storage:")
change("storage-stop-removed", "storage written after a stop",
       "return OverwriteUnlessStopped(*output, bytes);\n    default:", "return Overwrite(*output, bytes);\n    default:")
change("storage-replaced", "storage replaced like a regular file",
       "case OutputKind::Storage:\n      output->HoldStops(ConsoleCloseGrace);\n      return OverwriteUnlessStopped(*output, bytes);\n",
       "")

# Changes that leave the save doing the same, with why (docs/testing.md).
NEUTRAL = {
    # A regular output in an append-only folder is written in place before a
    # new file is ever made: the kind is only ever New here.
    "append-only-new-dropped",
    # No platform makes a new file in a removed folder: where one was made,
    # the folder is there, and the extra look-up answers false.
    "removed-folder-failure-dropped",
    # Only a plain rename can come round again (after a hold), and one that
    # said a sharing violation does not then say Unsupported.
    "rename-fallback-how-dropped",
    # A taken-back file has no name left, and one that could not be taken
    # back is already said to be unsure: destroying the output closes it.
    "take-back-close-removed",
    # An offset at a device's very end leaves 0 bytes either way.
    "capacity-offset-equal",
    # Removing a new file that is already the output does nothing on both
    # platforms.
    "discard-always",
    # A link that worked goes on to the next test, which returns it as the
    # replacement's (Fine) status with nothing else done.
    "link-goes-on",
}
