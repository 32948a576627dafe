// A reporter for node's test runner (--test-reporter): one line for the
// whole file, once it has run, counting its cases (the file's own `test`
// calls, not their subtests) and those of them that skipped, whether by
// their `skip` option or by `t.skip()`. Read by run.mjs.
export default async function* cases(events) {
  let count = 0;
  let skipped = 0;
  for await (const { type, data } of events) {
    if ((type === "test:pass" || type === "test:fail") && data.nesting === 0) {
      count += 1;
      if (type === "test:pass" && data.skip !== undefined && data.skip !== false) skipped += 1;
    }
  }
  yield `${JSON.stringify({ cases: count, skipped })}\n`;
}
