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
change("close-grace-halved", "ConsoleCloseGrace 4000 -> 2000 ms, half what the manual promises",
       "ConsoleCloseGrace{4000}", "ConsoleCloseGrace{2000}")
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

change("in-place-make-unsupported", "a folder where no new file can be made at all: in place",
       "return kind == Failure::Denied;\n    case Phase::GiveOldIdentity:",
       "return kind == Failure::Denied || kind == Failure::Unsupported;\n    case Phase::GiveOldIdentity:")
change("in-place-identity-any", "any failure to give the identity: in place",
       "return kind == Failure::Denied || kind == Failure::Unsupported;", "return true;")

# Which extended attributes the new file takes over.
change("carried-acl-removed", "the access list stays behind",
       '    {"system.posix_acl_access", false, CarriedAttribute::Part::AccessList, true},\n', "")
change("carried-acl-as-new", "an access list the old file lacks kept from the new one",
       "CarriedAttribute::Part::AccessList, true}", "CarriedAttribute::Part::AccessList, false}")
change("carried-acl-default", "the folder's default access list carried instead of the file's",
       '"system.posix_acl_access"', '"system.posix_acl_default"')
change("carried-acl-as-label", "the access list carried as the label",
       "CarriedAttribute::Part::AccessList, true}", "CarriedAttribute::Part::Label, true}")
change("carried-selinux-removed", "the SELinux label stays behind",
       '    {"security.selinux", false, CarriedAttribute::Part::Label, false},\n', "")
change("carried-smack-removed", "the SMACK label stays behind",
       '    {"security.SMACK64", false, CarriedAttribute::Part::Label, false},\n', "")
change("carried-security-all", "every security attribute carried, capabilities too",
       '{"security.selinux", false,', '{"security.", true,')
change("carried-smack-prefix", "every SMACK64 attribute carried, the exec and mmap labels too",
       '{"security.SMACK64", false,', '{"security.SMACK64", true,')
change("carried-label-as-user", "the SELinux label carried as a user attribute",
       '{"security.selinux", false, CarriedAttribute::Part::Label, false}',
       '{"security.selinux", false, CarriedAttribute::Part::UserAttributes, false}')
change("carried-user-removed", "user attributes stay behind",
       '    {"user.", true, CarriedAttribute::Part::UserAttributes, false},\n', "")
change("carried-user-exact", "only an attribute named \"user.\" itself carried",
       '{"user.", true,', '{"user.", false,')
change("carried-user-as-acl", "user attributes carried as the access list",
       "CarriedAttribute::Part::UserAttributes, false}", "CarriedAttribute::Part::AccessList, false}")
change("carried-trusted", "trusted attributes carried as user attributes",
       '{"user.", true,', '{"trusted.", true,')
change("carried-nfs4-removed", "an NFSv4 share's ACL stays behind",
       '    {"system.nfs4_acl", false, CarriedAttribute::Part::AccessList, false},\n', "")
change("carried-nfs4-only-as-old", "an NFSv4 ACL the old file lacks taken from the new one",
       '{"system.nfs4_acl", false, CarriedAttribute::Part::AccessList, false}',
       '{"system.nfs4_acl", false, CarriedAttribute::Part::AccessList, true}')
change("carried-nfs4-as-user", "an NFSv4 ACL carried as a user attribute, dropped where refused",
       '{"system.nfs4_acl", false, CarriedAttribute::Part::AccessList,',
       '{"system.nfs4_acl", false, CarriedAttribute::Part::UserAttributes,')
change("carried-cifs-removed", "an SMB share's DACL stays behind",
       '    {"system.cifs_acl", false, CarriedAttribute::Part::AccessList, false, true},\n', "")
change("carried-cifs-listed", "an SMB share's DACL looked for in the list alone, where the cifs client never shows it",
       '{"system.cifs_acl", false, CarriedAttribute::Part::AccessList, false, true}',
       '{"system.cifs_acl", false, CarriedAttribute::Part::AccessList, false}')
change("carried-cifs-ntsd", "an SMB share's owner carried with its DACL",
       '"system.cifs_acl"', '"system.cifs_ntsd"')
change("carried-hidden-removed", "Windows' hidden attribute stays behind",
       '    {"FILE_ATTRIBUTE_HIDDEN", false, CarriedAttribute::Part::Mode, true},\n', "")
change("carried-readonly", "Windows' read-only attribute carried instead of the archive one",
       '"FILE_ATTRIBUTE_ARCHIVE"', '"FILE_ATTRIBUTE_READONLY"')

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
change("identity-mode-takes-access-list-match", "the mode counts as given where the access list matches",
       "CountsAsGiven(given.mode, given.mode_matches)", "CountsAsGiven(given.mode, given.access_list_matches)")
change("identity-access-list-takes-mode-match", "the access list counts as given where the mode matches",
       "CountsAsGiven(given.access_list, given.access_list_matches)",
       "CountsAsGiven(given.access_list, given.mode_matches)")
change("identity-mode-before-owner", "the mode's failure said before the owner's",
       ("  if (!CountsAsGiven(given.owner, given.owner_matches)) {\n    return given.owner;\n  }\n"
        "  if (!CountsAsGiven(given.mode, given.mode_matches)) {\n    return given.mode;\n  }\n",
        "  if (!CountsAsGiven(given.mode, given.mode_matches)) {\n    return given.mode;\n  }\n"
        "  if (!CountsAsGiven(given.owner, given.owner_matches)) {\n    return given.owner;\n  }\n"))
change("identity-access-list-before-mode", "the access list's failure said before the mode's",
       ("  if (!CountsAsGiven(given.mode, given.mode_matches)) {\n    return given.mode;\n  }\n"
        "  if (!CountsAsGiven(given.access_list, given.access_list_matches)) {\n    return given.access_list;\n  }\n",
        "  if (!CountsAsGiven(given.access_list, given.access_list_matches)) {\n    return given.access_list;\n  }\n"
        "  if (!CountsAsGiven(given.mode, given.mode_matches)) {\n    return given.mode;\n  }\n"))
change("identity-label-first", "the label's failure said before every other",
       ("Status IdentityFailure(const Identity& given) {\n",
        "Status IdentityFailure(const Identity& given) {\n"
        "  if (!CountsAsGiven(given.label, given.label_matches)) {\n    return given.label;\n  }\n"))
change("identity-label", "the label may be lacking",
       "return CountsAsGiven(given.label, given.label_matches) ? Fine() : given.label;", "return Fine();")
change("identity-label-matches-ignored", "a label not carried never counts as the same",
       "CountsAsGiven(given.label, given.label_matches)", "CountsAsGiven(given.label, false)")
change("identity-label-matches-only", "a label counts as given where it matches, whatever failed",
       "CountsAsGiven(given.label, given.label_matches) ? Fine()", "(given.label.ok() || given.label_matches) ? Fine()")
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
change("fresh-retry-any", "any failure of a fresh name followed by the next",
       "tried.is(Failure::Exists) && attempt < FreshNameTries", "!tried.ok() && attempt < FreshNameTries")
change("fresh-all-taken-unsaid", "every fresh name taken said as the last one's refusal",
       "return tried.is(Failure::Exists) ? Failed(Failure::Exists, messages::EveryFreshNameTaken) : tried;",
       "return tried;")
change("fresh-all-taken-other-words", "every fresh name taken said as another failure",
       "Failed(Failure::Exists, messages::EveryFreshNameTaken)", "Failed(Failure::Other, messages::EveryFreshNameTaken)")
change("fresh-too-long-unsaid", "a fresh name too long said as the system says it",
       "if (tried.is(Failure::NameTooLong)) {", "if (false) {")
change("fresh-too-long-other-words", "a fresh name too long said as another failure",
       "Failed(Failure::NameTooLong, messages::NameTooLongForTemporary)",
       "Failed(Failure::Other, messages::NameTooLongForTemporary)")
change("fresh-too-long-in-place", "a fresh name too long: the existing output written in place",
       "return kind == Failure::Denied;\n    case Phase::GiveOldIdentity:",
       "return kind == Failure::Denied || kind == Failure::NameTooLong;\n    case Phase::GiveOldIdentity:")
change("fresh-make-once", "one fresh name tried for a new file",
       "WithFreshName([&] { return output.MakeNewFile(Naming::Fresh, access, file); })",
       "output.MakeNewFile(Naming::Fresh, access, file)")
change("fresh-name-once", "one fresh name tried for an unnamed file",
       "WithFreshName([&] { return file.Name(); })", "file.Name()")
change("unnamed-always", "every new file taken as unnamed: linked and named whatever its state",
       ("if (file.state() == NewFile::State::Unnamed && output.Kind()", "if (true && output.Kind()"),
       ("if (file.state() == NewFile::State::Unnamed) {", "if (true) {"))
change("unnamed-never", "no new file taken as unnamed: never linked nor named",
       ("if (file.state() == NewFile::State::Unnamed && output.Kind()", "if (false && output.Kind()"),
       ("if (file.state() == NewFile::State::Unnamed) {", "if (false) {"))
change("unnamed-fallback-negated", "the fresh name is tried where an unnamed file worked",
       "if (made.is(Failure::Unsupported)) {", "if (!made.is(Failure::Unsupported)) {")
change("unnamed-fallback-any", "a fresh name tried after any failure of the unnamed file",
       "if (made.is(Failure::Unsupported)) {", "if (!made.ok()) {")
change("first-access-owner-always", "a new output open to its owner alone",
       "output.Kind() == OutputKind::Regular ? FirstAccess::OwnerOnly : FirstAccess::AsAnyNewFile",
       "FirstAccess::OwnerOnly")
change("first-access-any-always", "a replacement open as any new file before it has the old identity",
       "output.Kind() == OutputKind::Regular ? FirstAccess::OwnerOnly : FirstAccess::AsAnyNewFile",
       "FirstAccess::AsAnyNewFile")
change("first-access-negated", "each kind made open the other's way",
       "output.Kind() == OutputKind::Regular ? FirstAccess::OwnerOnly", "output.Kind() != OutputKind::Regular ? FirstAccess::OwnerOnly")
change("append-only-new-dropped", "an existing output in an append-only folder also refused",
       "made = output.Kind() == OutputKind::New && output.FolderAppendOnly()",
       "made = output.FolderAppendOnly()")
change("append-only-folder-dropped", "every new output without unnamed files refused",
       "made = output.Kind() == OutputKind::New && output.FolderAppendOnly()",
       "made = output.Kind() == OutputKind::New")
change("append-only-new-other-words", "a new output an append-only folder cannot take said as another failure",
       "Failed(Failure::Denied, messages::AppendOnlyNeedsUnnamedFile)",
       "Failed(Failure::Other, messages::AppendOnlyNeedsUnnamedFile)")
change("removed-folder-failure-dropped", "a removed folder said missing even when the file was made",
       "if (!made.ok() && output.FolderRemoved()) {", "if (output.FolderRemoved()) {")
change("removed-folder-dropped", "every failure to make a file said missing",
       "if (!made.ok() && output.FolderRemoved()) {", "if (!made.ok()) {")

# The rename and the wait for holders.
change("rename-plain-first", "the plain rename first", "Replacing how = Replacing::KeepingReaders;",
       "Replacing how = Replacing::Plain;")
change("rename-fallback-unsupported-dropped", "any refusal falls back to the plain rename",
       "tried.status.is(Failure::Unsupported) &&\n        how == Replacing::KeepingReaders) {",
       "how == Replacing::KeepingReaders) {")
change("rename-fallback-how-dropped", "the fallback not only from the rename that keeps readers",
       "tried.status.is(Failure::Unsupported) &&\n        how == Replacing::KeepingReaders) {",
       "tried.status.is(Failure::Unsupported)) {")
change("rename-fallback-call-removed", "the plain rename not tried",
       "how = Replacing::Plain;\n      tried = TryPutInPlace(file, how);", "how = Replacing::Plain;")
change("keep-removed", "the new file renamed without its mark to go taken off",
       "  if (const Status kept = file.KeepOnClose(); !kept.ok()) {\n    return {Phase::KeepNewFile, kept};\n  }\n",
       "")
change("keep-failure-goes-on", "the rename tried after the new file could not be kept",
       "file.KeepOnClose(); !kept.ok()) {", "file.KeepOnClose(); false) {")
change("keep-failure-as-rename", "a new file that cannot be kept said as a refused rename",
       "return {Phase::KeepNewFile, kept};", "return {Phase::PutInPlace, kept};")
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
       ("  const PhaseFailure put =\n",
        "  done.behaviour = output.FileSystemBehaviour();\n  const PhaseFailure put =\n"))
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
change("identity-removed", "no identity given", "IdentityFailure(file.GiveOldIdentity(Carried))", "Fine()")
change("write-removed", "the new file not written", "const Status written = file.Write(image);",
       "const Status written = Fine();")
change("flush-removed", "the new file not flushed", "const Status flushed = file.Flush();",
       "const Status flushed = Fine();")
change("last-check-removed", "no last check for a stop",
       "if (output.StopRequested()) {\n    return done.FailedAt(Phase::LastCheck",
       "if (false) {\n    return done.FailedAt(Phase::LastCheck")
change("close-old-removed", "the old output still open when the new file takes its place",
       "  (void)output.CloseOldOutput();\n", "")
change("link-unnamed-dropped", "a named new output linked too",
       "if (file.state() == NewFile::State::Unnamed && output.Kind() == OutputKind::New) {",
       "if (output.Kind() == OutputKind::New) {")
change("link-new-dropped", "an existing output linked over",
       "if (file.state() == NewFile::State::Unnamed && output.Kind() == OutputKind::New) {",
       "if (file.state() == NewFile::State::Unnamed) {")
change("link-exists-not-passed", "a name that appeared fails the save",
       "if (!linked.is(Failure::Exists)) {", "if (true) {")
change("link-exists-passes-all", "any failure of the link passed on to the rename",
       "if (!linked.is(Failure::Exists)) {", "if (false) {")
change("link-goes-on", "a linked output not returned at once",
       "    if (linked.ok()) {\n      return;\n    }\n", "")
change("name-unnamed-dropped", "a named file named again", "  if (file.state() == NewFile::State::Unnamed) {\n    if (const Status named",
       "  if (true) {\n    if (const Status named")
change("name-failure-goes-on", "the rename tried after the naming failed",
       "return done.FailedAt(Phase::NameNewFile, named);", "done.FailedAt(Phase::NameNewFile, named);")
change("put-failure-unsaid", "a failed rename not recorded",
       "    done.failure = put;\n", "")

# Flushing once the new file is the output.
change("folder-flush-no-fallback", "a folder that cannot be flushed by itself is not made durable otherwise",
       "return open.FlushFileSystem();", "return flushed;")
change("folder-flush-denied-stands", "a folder the user may not read fails the save after the rename",
       "!flushed.is(Failure::Denied) && ", "")
change("folder-flush-unsupported-stands", "a folder the system cannot flush fails the save after the rename",
       " && !flushed.is(Failure::Unsupported)", "")
change("flush-again-unnamed-dropped", "a named file flushed again on Btrfs",
       "(file.FlushedUnnamed() && !behaviour.unnamed_flush_keeps_length)",
       "(!behaviour.unnamed_flush_keeps_length)")
change("flush-again-length-dropped", "an unnamed file flushed again everywhere",
       "(file.FlushedUnnamed() && !behaviour.unnamed_flush_keeps_length)", "(file.FlushedUnnamed())")
change("flush-again-rename-dropped", "not flushed again where the folder's flush misses the rename",
       " ||\n                           !behaviour.folder_flush_carries_rename;", ";")
change("flush-again-removed", "never flushed again", "Status settled = flush_again ? file.Flush() : Fine();",
       "Status settled = Fine();")
change("take-back-linked-dropped", "any output taken back when its second flush fails",
       "if (!settled.ok() && file.Linked()) {", "if (!settled.ok()) {")
change("take-back-negated", "unsure when taken back", "if (!file.TakeBack().ok()) {",
       "if (file.TakeBack().ok()) {")
change("take-back-consequence-removed", "an output not taken back not said to be unsure",
       'settled.consequence = messages::NewOutputMayNotBeWhole;', "")
change("take-back-close-removed", "the taken-back file not closed", "(void)file.Close();  // the file", "//")
change("take-back-goes-on", "a taken-back output's folder flushed as if it stayed",
       "    return settled;\n  }\n  settled = settled.ok()", "  }\n  settled = settled.ok()")
change("folder-flush-removed", "the folder not flushed",
       "settled = settled.ok() ? FlushFolderOrFileSystem(output, file) : settled;", "")
change("close-failure-dropped", "a failed close after the rename not said",
       "settled.ok()) {\n    settled = closed;", "settled.ok()) {\n    (void)closed;")
change("after-rename-consequence-removed", "a failure after the rename not said as such",
       'settled.consequence = messages::NewImageMayNotBeOnDisk;', "")

# Room for a write in place.
change("room-for-pipe", "room looked up for a pipe",
       "  if (kind == OutputKind::Pipe) {\n    return Fine();\n  }\n  const Room room",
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
change("refusal-other-words", "an allocation's refusal said as a full disk, not as the system said it",
       "return room.refusal;", "return SystemError(Condition::DiskFull);")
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
       "Status written = CheckRoom(output.Kind(), *target, image.size());", "Status written = Fine();")
change("write-after-no-room", "written though it does not fit",
       "if (written.ok()) {\n    written = target->Write", "if (true) {\n    written = target->Write")
change("flush-after-failed-write", "flushed after a failed write, its answer kept",
       "if (written.ok()) {\n    written = target->Flush();", "if (true) {\n    written = target->Flush();")
change("in-place-flush-removed", "not flushed", "written = target->Flush();", "written = Fine();")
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
change("reached-one-unsaid", "a failure after one byte said to leave nothing",
       "if (written.ok() || reached == 0) {", "if (written.ok() || reached <= 1) {")
change("written-ok-dropped", "a success said to leave something", "if (written.ok() || reached == 0) {",
       "if (reached == 0) {")
change("pipe-consequence-negated", "a pipe said to be incomplete, a file said to reach a reader",
       "if (output.Kind() != OutputKind::Pipe) {\n    written.consequence",
       "if (output.Kind() == OutputKind::Pipe) {\n    written.consequence")
change("incomplete-removed", "an incomplete output not said",
       'written.consequence = messages::OutputIncomplete;', "")
change("pipe-reached-dropped", "a pipe's reader said to get part whatever reached it",
       "} else if (reached < image.size()) {", "} else {")
change("pipe-reached-all-but-one-unsaid", "a pipe's reader that got all but one byte not said to get part",
       "} else if (reached < image.size()) {", "} else if (reached + 1 < image.size()) {")
change("pipe-reached-whole-said", "a pipe's reader that got the whole image said to get part",
       "} else if (reached < image.size()) {", "} else if (reached <= image.size()) {")
change("pipe-part-removed", "a pipe's reader that got part not said",
       'written.consequence = messages::ReaderGotPart;', "")
change("in-place-stop-removed", "written in place after a stop",
       "return output.StopRequested() ? StoppedError() : Overwrite(output, image, removed_name);",
       "return Overwrite(output, image, removed_name);")

# A new file left beside the output.
change("left-reported-saved", "the removal's failure not reported after a save",
       "Status reported = saved.ok() ? discarded : saved;", "Status reported = saved;")
change("left-reported-discarded", "the save's failure hidden by the removal's",
       "Status reported = saved.ok() ? discarded : saved;", "Status reported = discarded;")
change("left-written-never", "a file left after a write in place said as after a refusal",
       "reported.consequence = saved.ok()                     ? messages::WrittenNewFileLeft",
       "reported.consequence = false                          ? messages::WrittenNewFileLeft")
change("left-incomplete-always", "said incomplete whatever the save left",
       ": saved.consequence != nullptr ?", ": true ?")
change("left-incomplete-never", "an incomplete output not said with the file left",
       ": saved.consequence != nullptr ?", ": false ?")
change("left-path-removed", "the file left not named", "names.left_behind = file.Where();", "")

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
change("append-only-stop-removed", "an existing output in an append-only folder written in place after a stop",
       "return OverwriteUnlessStopped(output, image, false);\n  }\n  Replacement done;",
       "return Overwrite(output, image, false);\n  }\n  Replacement done;")
change("in-place-after-failure-stop-removed", "written in place after a stop once the replacement failed",
       "result = OverwriteUnlessStopped(output, image,", "result = Overwrite(output, image,")
change("discard-never", "a new file never removed",
       "const Status discarded = done.file ? RemoveNewFile(*done.file) : Fine();",
       "const Status discarded = Fine();")
change("name-left-negated", "the name removed where none was left, and kept where one was",
       "== Discarded::NameLeft ?", "!= Discarded::NameLeft ?")
change("name-left-kept", "a name left by the discard never removed",
       "? file.RemoveName() : Fine();", "? Fine() : Fine();")
change("name-removed-always", "a name removed whatever the discard left",
       "file.Discard() == Discarded::NameLeft ?", "file.Discard() == Discarded::NameLeft || true ?")
change("settle-removed", "no flush after the rename", "return Settle(output, *done.file, done.behaviour);",
       "return Fine();")
change("in-place-regular-dropped", "a new output written in place",
       "if (output.Kind() == OutputKind::Regular && AllowsInPlace(done.failure)) {",
       "if (AllowsInPlace(done.failure)) {")
change("in-place-allows-dropped", "written in place whatever failed",
       "if (output.Kind() == OutputKind::Regular && AllowsInPlace(done.failure)) {",
       "if (output.Kind() == OutputKind::Regular) {")
change("removal-flush-result-dropped", "the removal flushed after a failed write in place",
       "Status removal = written.ok() && removed_name ?", "Status removal = removed_name ?")
change("removal-flush-named-dropped", "the folder flushed where no name was made",
       "done.file && done.file->WasNamed() && discarded.ok());", "done.file && discarded.ok());")
change("removal-flush-discarded-dropped", "the folder flushed where the name could not be removed",
       "done.file && done.file->WasNamed() && discarded.ok());", "done.file && done.file->WasNamed());")
change("removal-flush-removed", "a removed name not flushed",
       "Status removal = written.ok() && removed_name ? FlushFolderOrFileSystem(output, *target) : Fine();",
       "Status removal = Fine();")
change("removal-flush-after-close", "a removed name flushed once the output written is closed",
       ("  Status removal = written.ok() && removed_name ? FlushFolderOrFileSystem(output, *target) : Fine();\n"
        "  if (const Status closed = target->Close(); written.ok()) {\n    written = closed;\n  }\n"),
       ("  const bool was_written = written.ok();\n"
        "  if (const Status closed = target->Close(); written.ok()) {\n    written = closed;\n  }\n"
        "  Status removal = was_written && removed_name ? FlushFolderOrFileSystem(output, *target) : Fine();\n"))
change("removal-wins-over-close", "an unsure removal said instead of a close that failed",
       "if (written.ok() && !removal.ok()) {", "if (!removal.ok()) {")
change("removal-consequence-removed", "an unsure removal not said",
       "    removal.consequence = messages::RemovalMayNotBeOnDisk;\n", "")
change("left-behind-removed", "a file that cannot be removed not said",
       "return discarded.ok() ? result : LeftBehind(*done.file, result, discarded, names);", "return result;")

# Finding the output, and where it goes.
change("find-failure-dropped", "a failure to find the output not said", "return found;\n  }", "(void)found;\n  }")
change("write-only-never", "a file the user may only write never found for writing",
       "if (found.is(Failure::Denied)) {", "if (false) {")
change("write-only-always", "every output found again for writing",
       "if (found.is(Failure::Denied)) {", "if (true) {")
change("write-only-any-failure", "an output found again for writing after any failure",
       "if (found.is(Failure::Denied)) {", "if (!found.ok()) {")
change("obstacle-reading-only-as-found", "a descriptor open for reading only said as found, not as a write says it",
       "    case Obstacle::ReadingOnly:\n      return SystemError(Condition::NotForWriting);\n", "")
change("obstacle-stream-as-found", "a stream of a file said as found, not in the tool's words",
       "    case Obstacle::NamedStream:\n      return Failed(Failure::Other, messages::NamesAStream);\n", "")
change("obstacle-negated", "an obstacle ignored, and none refused",
       "obstacle.kind != Obstacle::None) {", "obstacle.kind == Obstacle::None) {")
change("pipe-held", "a pipe written with stops held",
       "case OutputKind::Pipe:\n      return Overwrite(*output, bytes, false);",
       "case OutputKind::Pipe:\n      output->HoldStops(ConsoleCloseGrace);\n      return Overwrite(*output, bytes, false);")
change("storage-hold-removed", "storage written with stops free",
       "case OutputKind::Storage:\n      output->HoldStops(ConsoleCloseGrace);", "case OutputKind::Storage:")
change("storage-close-grace-none", "storage written with no time for the console's close",
       "output->HoldStops(ConsoleCloseGrace);\n      return OverwriteUnlessStopped(*output, bytes, false);",
       "output->HoldStops(std::chrono::milliseconds{0});\n      return OverwriteUnlessStopped(*output, bytes, false);")
change("storage-stop-removed", "storage written after a stop",
       "return OverwriteUnlessStopped(*output, bytes, false);\n    default:",
       "return Overwrite(*output, bytes, false);\n    default:")
change("storage-replaced", "storage replaced like a regular file",
       "case OutputKind::Storage:\n      output->HoldStops(ConsoleCloseGrace);\n      return OverwriteUnlessStopped(*output, bytes, false);\n",
       "")

# Which way a failure sends the save, and which of two failures is said.
change("rename-unsupported-in-place", "a rename offered neither way: in place",
       "kind == Failure::CrossDevice || kind == Failure::Exists;",
       "kind == Failure::CrossDevice || kind == Failure::Exists || kind == Failure::Unsupported;")
change("naming-refused-in-place", "a naming refused as a rename is: in place",
       "    case Phase::PutInPlace:  // Exists", "    case Phase::NameNewFile:\n    case Phase::PutInPlace:  // Exists")
change("unnamed-denied-fresh-name", "an unnamed file refused: a fresh name tried instead",
       "  if (made.is(Failure::Unsupported)) {", "  if (made.is(Failure::Unsupported) || made.is(Failure::Denied)) {")
change("settle-close-wins", "a close after the rename said instead of the flush that failed before it",
       "if (const Status closed = file.Close(); settled.ok()) {",
       "if (const Status closed = file.Close(); !closed.ok()) {")
change("in-place-close-wins", "a close after a write in place said instead of the flush that failed",
       "if (const Status closed = target->Close(); written.ok()) {",
       "if (const Status closed = target->Close(); !closed.ok()) {")
change("allocation-before-size-limit", "an allocation's refusal said before the file-size limit",
       ("  if (room.offset + size > room.size_limit) {\n    return SystemError(Condition::FileTooLarge);\n  }\n"
        "  if (room.allocation == Room::Allocation::Refused) {\n    return room.refusal;\n  }\n"),
       ("  if (room.allocation == Room::Allocation::Refused) {\n    return room.refusal;\n  }\n"
        "  if (room.offset + size > room.size_limit) {\n    return SystemError(Condition::FileTooLarge);\n  }\n"))
change("take-back-any-new-output", "a new output renamed from a fresh name taken back too",
       "if (!settled.ok() && file.Linked()) {", "if (!settled.ok() && output.Kind() == OutputKind::New) {")
change("write-before-identity", "the image written before the identity is given",
       ("  if (output.Kind() == OutputKind::Regular) {\n"
        "    if (const Status given = IdentityFailure(file.GiveOldIdentity(Carried)); !given.ok()) {\n"
        "      return done.FailedAt(Phase::GiveOldIdentity, given);\n    }\n  }\n\n"
        "  if (const Status written = file.Write(image); !written.ok()) {\n"
        "    return done.FailedAt(Phase::WriteNewFile, written);\n  }\n"),
       ("  if (const Status written = file.Write(image); !written.ok()) {\n"
        "    return done.FailedAt(Phase::WriteNewFile, written);\n  }\n\n"
        "  if (output.Kind() == OutputKind::Regular) {\n"
        "    if (const Status given = IdentityFailure(file.GiveOldIdentity(Carried)); !given.ok()) {\n"
        "      return done.FailedAt(Phase::GiveOldIdentity, given);\n    }\n  }\n"))

# Changes that the manual's promises allow, with the bound each stays within
# (docs/testing.md): the save does something else, within what the manual
# says, and no row may pin more than the manual promises.
WITHIN_BOUNDS = {
    # The wait for a holder: the manual promises about a second in a bounded
    # number of tries, not these constants; the rows check that span and a
    # bound (AboutASecond, renames_at_most), so one try or one millisecond
    # more or less is the same promise kept.
    "tries+1": "about a second, a bounded number of tries: one try more keeps it",
    "tries-1": "about a second, a bounded number of tries: one try fewer keeps it",
    "first-attempt+1": "the tries counted from 2 are one fewer: about a second all the same",
    "pause+1": "about a second: 1 ms more between tries keeps it",
    "pause-1": "about a second: 1 ms less between tries keeps it",
    # Fresh names: the rows check that names left by earlier runs are skipped
    # and that a folder where every name is taken is given up on after a
    # bounded number of tries (FreshNamesAtMost), not the number itself.
    "fresh-tries+1": "taken names skipped, a bounded number of tries: one more keeps it",
    "fresh-tries-1": "taken names skipped, a bounded number of tries: one fewer keeps it",
    "fresh-first-attempt-0": "the fresh names counted from 0 are one more: a bounded number all the same",
}

# Changes that leave the save doing the same, with why: equivalent.
EQUIVALENT = {
    # A regular output in an append-only folder is written in place before a
    # new file is ever made: the kind is only ever New here.
    "append-only-new-dropped": "an existing output in an append-only folder never gets this far",
    # No platform makes a new file in a removed folder: where one was made,
    # the folder is there, and the extra look-up answers false.
    "removed-folder-failure-dropped": "no file is made in a removed folder",
    # Only a plain rename can come round again (after a hold), and one that
    # said a sharing violation does not then say Unsupported.
    "rename-fallback-how-dropped": "a plain rename that was held does not then say Unsupported",
    # A taken-back file has no name left, and one that could not be taken
    # back is already said to be unsure: destroying it closes it.
    "take-back-close-removed": "the file is closed when it is destroyed, right after",
    # An offset at a device's very end leaves 0 bytes either way.
    "capacity-offset-equal": "an offset at the device's end leaves 0 bytes either way",
    # A link that worked falls through to the next test, which records its
    # Fine status as the replacement's; a Fine status counts as done.
    "link-goes-on": "the link's Fine status is recorded, and a Fine status is the replacement done",
}
