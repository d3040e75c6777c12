// The demo's page in a real browser: Debian's chromium, headless, driven by
// playwright-core. Loads the page from lighttpd, checks what a visitor would
// see, and saves a screenshot.
//
//   node browser-check.js URL SCREENSHOT CHROMIUM
//
// The page is the one for standin/scenarios/team-game.txt. Prints one line per
// check and exits 1 when any fails.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const [url, screenshotPath, executablePath] = process.argv.slice(2);

const EXPECTED_TITLE = 'Halo Ingame Carnage Report for Vantrel Test Server';
const EXPECTED_HEADING = ['Number', 'Name', 'Score', 'Team'];
// The scenario's second name carries the ISO-8859-1 byte E9, which is no
// UTF-8: the browser shows the replacement character in its place.
const EXPECTED_PLAYERS = [
    ['1', 'Kestrel', '2', 'Red'],
    ['2', 'Ren\u00E9 the Brave', '0', 'Red'],
    ['3', 'Moss & <Fern>', '0', 'Red'],
    ['4', 'Sabretooth', '1', 'Blue'],
    ['5', '"Quiet" Bill', '0', 'Blue'],
    ['6', 'Gravel', '0', 'Blue'],
];

let failures = 0;

function check(name, passed, detail) {
    console.log(`${passed ? 'ok  ' : 'FAIL'} browser: ${name}${passed ? '' : ` (${detail})`}`);
    if (!passed)
        failures++;
}

function same(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
}

async function main() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--no-first-run'];
    if (process.getuid && process.getuid() === 0)
        args.push('--no-sandbox');
    const context = await chromium.launchPersistentContext(profile, {
        executablePath, headless: true, args, viewport: { width: 1000, height: 900 },
    });
    try {
        const page = await context.newPage();
        const response = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
        check('page answered 200', response.status() === 200, `status ${response.status()}`);

        const seen = await page.evaluate(() => {
            const tables = document.querySelectorAll('table');
            const players = tables[tables.length - 1];
            return {
                mode: document.compatMode,
                title: document.title,
                images: Array.from(document.images, (img) => ({
                    src: img.getAttribute('src'), complete: img.complete,
                    width: img.naturalWidth })),
                rows: Array.from(players.rows, (row) =>
                    Array.from(row.cells, (cell) => cell.textContent)),
            };
        });
        check('standards mode', seen.mode === 'CSS1Compat', seen.mode);
        check('title is the server name', seen.title === EXPECTED_TITLE, seen.title);
        const loaded = seen.images.filter((img) => img.complete && img.width > 0);
        check('map and game-type pictures loaded',
              seen.images.length === 2 && loaded.length === 2, JSON.stringify(seen.images));
        check('player table heading', same(seen.rows[0], EXPECTED_HEADING),
              JSON.stringify(seen.rows[0]));
        check('player rows', same(seen.rows.slice(1), EXPECTED_PLAYERS),
              JSON.stringify(seen.rows.slice(1)));

        await page.screenshot({ path: screenshotPath, fullPage: true });
        check('screenshot saved', fs.statSync(screenshotPath).size > 0, screenshotPath);
    } finally {
        await context.close();
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

main().then(() => process.exit(failures === 0 ? 0 : 1), (error) => {
    console.log(`FAIL browser: ${error.message}`);
    process.exit(1);
});
