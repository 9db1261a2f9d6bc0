// Reads every .glb file of the folders named on the command line with the
// Khronos glTF validator and with three.js's GLTFLoader, and fails unless the
// validator reports no error and no warning and the loader builds a scene
// whose mesh holds the file's vertices and triangles.
//
//   node check.mjs FOLDER...
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import validator from 'gltf-validator';
import { PropertyBinding } from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

// Infos the files may carry: an unused TEXCOORD_0 (no material has a
// texture), a node without mesh (nothing finite was left), and triangles with
// two equal corners, which the file keeps as the OBJ file does.
const allowedInfos = new Set(['UNUSED_OBJECT', 'NODE_EMPTY', 'ACCESSOR_INDEX_TRIANGLE_DEGENERATE']);

function glbJson(bytes) {
  const length = bytes.readUInt32LE(12);
  return JSON.parse(bytes.subarray(20, 20 + length).toString('utf8'));
}

function parse(loader, bytes) {
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  return new Promise((resolve, reject) => loader.parse(buffer, '', resolve, reject));
}

const folders = process.argv.slice(2);
if (!folders.length) {
  console.error('usage: node check.mjs FOLDER...');
  process.exit(2);
}
let files = 0;
let failures = 0;
const loader = new GLTFLoader();
for (const folder of folders) {
  for (const name of readdirSync(folder).filter((n) => n.endsWith('.glb')).sort()) {
    const path = join(folder, name);
    const bytes = readFileSync(path);
    files++;
    const problems = [];
    const report = await validator.validateBytes(new Uint8Array(bytes), { maxIssues: 0 });
    const { numErrors, numWarnings } = report.issues;
    for (const message of report.issues.messages) {
      if (message.severity <= 1 || !allowedInfos.has(message.code))
        problems.push(`validator: ${message.code} (${message.severity}) ${message.message} ${message.pointer || ''}`);
    }
    if (numErrors || numWarnings)
      problems.push(`validator: ${numErrors} errors, ${numWarnings} warnings`);

    const json = glbJson(bytes);
    try {
      const gltf = await parse(loader, bytes);
      let vertices = 0;
      let triangles = 0;
      let points = 0;
      gltf.scene.traverse((object) => {
        if (!object.geometry) return;
        const geometry = object.geometry;
        if (object.isPoints) points += geometry.attributes.position.count;
        else if (geometry.index) triangles += geometry.index.count / 3;
        vertices = Math.max(vertices, geometry.attributes.position.count);
      });
      const mesh = json.meshes ? json.meshes[0] : null;
      const expectedTriangles = mesh
        ? mesh.primitives.filter((p) => p.mode === 4).reduce((n, p) => n + json.accessors[p.indices].count / 3, 0)
        : 0;
      const expectedPoints = mesh && mesh.primitives[0].mode === 0 ? json.accessors[0].count : 0;
      const expectedVertices = mesh ? json.accessors[0].count : 0;
      if (triangles !== expectedTriangles || points !== expectedPoints || vertices !== expectedVertices)
        problems.push(`three.js: ${vertices} vertices, ${triangles} triangles, ${points} points; ` +
          `the file holds ${expectedVertices}, ${expectedTriangles}, ${expectedPoints}`);
      // The loader makes names safe for its animation paths.
      const names = [];
      gltf.scene.traverse((object) => names.push(object.name));
      const wanted = PropertyBinding.sanitizeNodeName(json.nodes[0].name);
      if (!names.includes(wanted))
        problems.push(`three.js: no object named ${JSON.stringify(wanted)} (${JSON.stringify(names)})`);
    } catch (error) {
      problems.push(`three.js: ${error && error.message ? error.message : error}`);
    }
    if (problems.length) {
      failures++;
      console.log(`FAIL ${path}`);
      for (const problem of problems) console.log(`  ${problem}`);
    }
  }
}
console.log(`${files} GLB files checked, ${failures} failed`);
process.exit(failures || !files ? 1 : 0);
