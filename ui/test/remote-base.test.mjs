import assert from 'node:assert/strict';
import { test } from 'node:test';
import { remoteBaseProblem } from '../scripts/remote-base.mjs';

test('the remote base address: https anywhere, plain http only to a loopback host', () => {
  const cases = [
    ['https://api.quillbay.example/quillbay', true],
    ['https://api.quillbay.example:8443/v2/quillbay', true],
    ['http://127.0.0.1:8788/quillbay', true],
    ['http://localhost/quillbay', true],
    ['http://[::1]:8788/quillbay', true],
    ['http://api.quillbay.example/quillbay', false],
    ['http://127.0.0.1.example.com/quillbay', false],
    ['http://localhost@api.quillbay.example/quillbay', false],
    ['http://192.168.1.20:8788/quillbay', false],
    ['ftp://127.0.0.1/quillbay', false],
    ['https://user:pw@api.quillbay.example/quillbay', false],
    ['https://api.quillbay.example/quillbay/', false],
    ['https://api.quillbay.example/other', false],
    ['https://api.quillbay.example/quillbay?x=1', false],
    ['https://api.quillbay.example/quillbay#top', false],
    ['127.0.0.1:8788/quillbay', false],
    ['', false],
  ];
  for (const [address, accepted] of cases) {
    const problem = remoteBaseProblem(address);
    assert.equal(problem === null, accepted, `${address}: ${problem}`);
  }
});
