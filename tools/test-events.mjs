// A test reporter for tools/run-tests.mjs: one line for each test that starts or ends, as it happens,
// so that the runner can tell a slow test from a hung one and name the test that hung.
export default async function* testEvents(source) {
  for await (const event of source) {
    if (event.type === 'test:dequeue' || event.type === 'test:complete') {
      yield `\u0001${JSON.stringify({ type: event.type === 'test:dequeue' ? 'start' : 'end', name: event.data.name })}\n`;
    }
  }
}
