#!/usr/bin/env node
// Validates one glTF or GLB file (with the external files it names, read from its folder) with
// the Khronos glTF validator and prints the report's issues (numErrors, numWarnings, numInfos,
// numHints, messages) as JSON on standard output.
// Exits 0 whenever the validator ran, whatever it found: the caller judges the counts. Exits 1
// when the file cannot be read or the validator itself fails, 2 on wrong usage.
// Usage: node validate_gltf.js FILE
'use strict';

const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function main(argv) {
  if (argv.length !== 1) {
    process.stderr.write('usage: node validate_gltf.js FILE\n');
    return 2;
  }
  const file = argv[0];
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch (error) {
    process.stderr.write(`cannot read ${file}: ${error.message}\n`);
    return 1;
  }
  try {
    const report = await validator.validateBytes(new Uint8Array(bytes), {
      uri: path.basename(file),
      writeTimestamp: false,
      maxIssues: 0,  // every issue: a test that fails shows all of them
      // Buffers of a glTF JSON file come from its folder, by their relative URIs.
      externalResourceFunction: (uri) =>
        fs.promises.readFile(path.join(path.dirname(file), decodeURIComponent(uri)))
          .then((data) => new Uint8Array(data)),
    });
    process.stdout.write(JSON.stringify(report.issues, null, 2) + '\n');
    return 0;
  } catch (error) {
    process.stderr.write(`the validator failed on ${file}: ${error}\n`);
    return 1;
  }
}

main(process.argv.slice(2)).then((code) => { process.exitCode = code; });
