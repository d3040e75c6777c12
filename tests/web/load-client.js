// A bounded load client: CONNECTIONS keep-alive connections each send one
// GET after another until SECONDS have passed, then wait for the answers
// still on their way, so that every page asked for is received and checked.
//
//   node load-client.js URL EXPECTED_BODY_FILE CONNECTIONS SECONDS
//
// Prints
//   pages N good G bad B failed F   (answered; byte-equal to the expected
//                                    body with status 200; other answers;
//                                    requests that got no whole answer)
//   requests/s R
//   latency p50 A ms p99 B ms max C ms
// and a line per kind of fault seen.
'use strict';

const fs = require('fs');
const http = require('http');

const [url, expectedFile, connectionsText, secondsText] = process.argv.slice(2);
const expected = fs.readFileSync(expectedFile);
const connections = Number(connectionsText);
const seconds = Number(secondsText);
const REQUEST_TIMEOUT_MS = 10000;

const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
const latencies = [];
const faults = new Map();
let pages = 0;
let good = 0;
let failed = 0;

function fault(kind) {
    faults.set(kind, (faults.get(kind) || 0) + 1);
}

function fetchOnce() {
    return new Promise((resolve) => {
        const started = process.hrtime.bigint();
        const request = http.get(url, { agent }, (response) => {
            const chunks = [];
            response.on('data', (chunk) => chunks.push(chunk));
            response.on('end', () => {
                latencies.push(Number(process.hrtime.bigint() - started) / 1e6);
                pages++;
                const body = Buffer.concat(chunks);
                if (response.statusCode !== 200)
                    fault(`status ${response.statusCode}`);
                else if (!body.equals(expected))
                    fault(body.toString('latin1').endsWith('</html>\n')
                        ? 'whole page, other bytes' : `cut page of ${body.length} bytes`);
                else
                    good++;
                resolve();
            });
            response.on('error', (error) => { failed++; fault(`response: ${error.message}`); resolve(); });
        });
        request.setTimeout(REQUEST_TIMEOUT_MS, () => request.destroy(new Error('timed out')));
        request.on('error', (error) => { failed++; fault(`request: ${error.message}`); resolve(); });
    });
}

async function connection(deadline) {
    while (Date.now() < deadline)
        await fetchOnce();
}

function percentile(sorted, fraction) {
    if (sorted.length === 0)
        return NaN;
    return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}

async function main() {
    const started = Date.now();
    const deadline = started + seconds * 1000;
    await Promise.all(Array.from({ length: connections }, () => connection(deadline)));
    const elapsed = (Date.now() - started) / 1000;
    agent.destroy();

    latencies.sort((a, b) => a - b);
    console.log(`pages ${pages} good ${good} bad ${pages - good} failed ${failed}`);
    console.log(`requests/s ${(pages / elapsed).toFixed(0)}`);
    console.log(`latency p50 ${percentile(latencies, 0.5).toFixed(1)} ms` +
                ` p99 ${percentile(latencies, 0.99).toFixed(1)} ms` +
                ` max ${percentile(latencies, 1).toFixed(1)} ms`);
    for (const [kind, count] of faults)
        console.log(`fault: ${kind}: ${count}`);
}

main();
