// A crowd of visitors from many addresses on loopback: VISITORS visitors,
// each from its own address (127.0.1.1, 127.0.1.2, ...; all of 127.0.0.0/8
// is the loopback), each with CONNECTIONS keep-alive connections that send
// one GET after another, the request targets of TARGETS_FILE in turn (one a
// line), until SECONDS have passed. Then the answers still on their way are
// waited for, each for at most 10 s.
//
//   node crowd-client.js BASE_URL TARGETS_FILE VISITORS CONNECTIONS SECONDS
//
// Prints
//   requests N statuses 200:A 429:B ...   (the answers, by status)
//   failed F                             (requests that got no answer)
'use strict';

const fs = require('fs');
const http = require('http');

const [baseUrl, targetsFile, visitorsText, connectionsText, secondsText] = process.argv.slice(2);
const targets = fs.readFileSync(targetsFile, 'utf8').split('\n').filter((line) => line !== '');
const visitors = Number(visitorsText);
const connections = Number(connectionsText);
const seconds = Number(secondsText);
const REQUEST_TIMEOUT_MS = 10000;
const base = new URL(baseUrl);

if (!(visitors >= 1 && visitors <= 254 && connections >= 1 && seconds > 0 && targets.length > 0)) {
    console.error('usage: crowd-client.js BASE_URL TARGETS_FILE VISITORS(1-254) CONNECTIONS SECONDS');
    process.exit(2);
}

const statuses = new Map();
let requests = 0;
let failed = 0;
let next = 0;

function fetchOnce(agent, localAddress) {
    const path = targets[next++ % targets.length];
    return new Promise((resolve) => {
        const request = http.get({ host: base.hostname, port: base.port, path, agent, localAddress }, (response) => {
            response.on('data', () => {});
            response.on('end', () => {
                requests++;
                statuses.set(response.statusCode, (statuses.get(response.statusCode) || 0) + 1);
                resolve();
            });
            response.on('error', () => { failed++; resolve(); });
        });
        request.setTimeout(REQUEST_TIMEOUT_MS, () => request.destroy(new Error('timed out')));
        request.on('error', () => { failed++; resolve(); });
    });
}

async function connection(agent, localAddress, deadline) {
    while (Date.now() < deadline)
        await fetchOnce(agent, localAddress);
}

async function main() {
    const deadline = Date.now() + seconds * 1000;
    const running = [];
    for (let v = 1; v <= visitors; v++) {
        const localAddress = `127.0.1.${v}`;
        const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
        for (let c = 0; c < connections; c++)
            running.push(connection(agent, localAddress, deadline));
    }
    await Promise.all(running);
    const byStatus = [...statuses.entries()].sort((a, b) => a[0] - b[0])
        .map(([status, count]) => `${status}:${count}`).join(' ');
    console.log(`requests ${requests} statuses ${byStatus}`);
    console.log(`failed ${failed}`);
}

main();
