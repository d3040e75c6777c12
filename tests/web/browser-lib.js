// What the browser checks share: the report of each check, and Debian's
// chromium, headless, in a profile of its own, driven by playwright-core.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

let failures = 0;

// Prints "ok   browser: NAME" or "FAIL browser: NAME (DETAIL)".
function check(name, passed, detail) {
    console.log(`${passed ? 'ok  ' : 'FAIL'} browser: ${name}${passed ? '' : ` (${detail})`}`);
    if (!passed)
        failures++;
}

function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
}

// Runs body(context) in a fresh browser, then ends the process: status 1
// when a check failed or body threw.
// The command line of a headless chromium of these checks.
function browserArgs() {
    const args = ['--headless', '--disable-gpu', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--no-first-run'];
    // Chromium refuses to start as root without it; users' runs keep the sandbox.
    if (process.getuid && process.getuid() === 0)
        args.push('--no-sandbox');
    return args;
}

function withBrowser(executablePath, options, body) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-chromium-'));
    const args = browserArgs();
    const run = async () => {
        const context = await chromium.launchPersistentContext(profile, {
            executablePath, headless: true, args, ...options,
        });
        try {
            await body(context);
        } finally {
            await context.close();
            fs.rmSync(profile, { recursive: true, force: true });
        }
    };
    run().then(() => process.exit(failures === 0 ? 0 : 1), (error) => {
        console.log(`FAIL browser: ${error.message}`);
        process.exit(1);
    });
}

module.exports = { browserArgs, check, same, withBrowser };
