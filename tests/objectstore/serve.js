// The S3-compatible server of the object-store test, on 127.0.0.1 at a free
// port, keeping its objects in the folder given. Prints "port N" once it
// listens, and ends when its stdin closes (the test ended, however) or after
// the time limit, so it never outlives a run.
"use strict";
const S3rver = require("s3rver");

const [directory, bucket, limitSeconds] = process.argv.slice(2);
if (!directory || !bucket) {
  console.error("usage: node serve.js FOLDER BUCKET [LIMIT_SECONDS]");
  process.exit(2);
}
const server = new S3rver({
  address: "127.0.0.1",
  port: 0,
  directory,
  silent: true,
  configureBuckets: [{ name: bucket }],
});
server.run().then(
  (address) => console.log(`port ${address.port}`),
  (error) => {
    console.error(`s3rver did not start: ${error.message}`);
    process.exit(1);
  },
);
const stop = () => server.close(() => process.exit(0));
process.stdin.on("end", stop);
process.stdin.resume();
setTimeout(stop, 1000 * Number(limitSeconds || 900)).unref();
