// A page in a real browser: Debian's chromium, headless, driven by
// playwright-core. Loads the page from lighttpd, checks what a visitor would
// see, and saves a screenshot.
//
//   node browser-check.js URL SCREENSHOT CHROMIUM
//       the demo's page (standin/scenarios/team-game.txt)
//   node browser-check.js URL SCREENSHOT CHROMIUM TITLE
//       a real server's page, twice: handed to the browser as
//       application/xhtml+xml, it parses with no error and its title
//       element holds TITLE; as the program serves it (text/html), TITLE is
//       the document's title and both pictures are loaded and inside the
//       viewport at 1100 px
//
// Prints one line per check and exits 1 when any fails.
'use strict';

const fs = require('fs');
const { check, same, withBrowser } = require('./browser-lib');

const [url, screenshotPath, executablePath, realTitle] = process.argv.slice(2);

// The scenario pads the server's name with 0x01 bytes, which are left out,
// and gives the second player the ISO-8859-1 byte E9, shown as an e-acute.
const EXPECTED_TITLE = 'Halo Ingame Carnage Report for Vantrel Test Server';
const EXPECTED_HEADING = ['Number', 'Name', 'Score', 'Team'];
const EXPECTED_PLAYERS = [
    ['1', 'Kestrel', '2', 'Red'],
    ['2', 'Ren\u00E9 the Brave', '0', 'Red'],
    ['3', 'Moss & <Fern>', '0', 'Red'],
    ['4', 'Sabretooth', '1', 'Blue'],
    ['5', '"Quiet" Bill', '0', 'Blue'],
    ['6', 'Gravel', '0', 'Blue'],
];
const VIEWPORT = realTitle === undefined ? { width: 1000, height: 900 }
                                         : { width: 1100, height: 900 };

// What the page shows: its type, title, pictures and the rows of its last
// table (the players).
function pageFacts() {
    const tables = document.querySelectorAll('table');
    const players = tables[tables.length - 1];
    return {
        mode: document.compatMode,
        contentType: document.contentType,
        parseErrors: document.getElementsByTagName('parsererror').length,
        title: document.title,
        titleText: Array.from(document.getElementsByTagName('title'), (t) => t.textContent),
        viewportWidth: document.documentElement.clientWidth,
        images: Array.from(document.images, (img) => {
            const box = img.getBoundingClientRect();
            return { src: img.getAttribute('src'), complete: img.complete,
                     width: img.naturalWidth, left: box.left, right: box.right };
        }),
        rows: players === undefined || players.rows === undefined ? [] : Array.from(players.rows, (row) =>
            Array.from(row.cells, (cell) => cell.textContent)),
    };
}

function checkPictures(seen) {
    const loaded = seen.images.filter((img) => img.complete && img.width > 0);
    check('map and game-type pictures loaded',
          seen.images.length === 2 && loaded.length === 2, JSON.stringify(seen.images));
}

function checkDemo(seen) {
    check('standards mode', seen.mode === 'CSS1Compat', seen.mode);
    check('title is the server name', seen.title === EXPECTED_TITLE, seen.title);
    checkPictures(seen);
    check('player table heading', same(seen.rows[0], EXPECTED_HEADING),
          JSON.stringify(seen.rows[0]));
    check('player rows', same(seen.rows.slice(1), EXPECTED_PLAYERS),
          JSON.stringify(seen.rows.slice(1)));
}

// As XML, the page's elements below its root are in no namespace (its
// <html> names none, and the browser reads no DTD for a default), so the
// title element is looked at, not document.title.
function checkRealServerAsXhtml(seen) {
    check('as XHTML: parsed by the XML parser', seen.contentType === 'application/xhtml+xml',
          seen.contentType);
    check('as XHTML: no parse error', seen.parseErrors === 0, `${seen.parseErrors} parsererror`);
    check('as XHTML: title element holds the server name as players see it',
          same(seen.titleText, [realTitle]), JSON.stringify(seen.titleText));
}

function checkRealServer(seen) {
    check('title is the server name as players see it', seen.title === realTitle,
          JSON.stringify(seen.title));
    checkPictures(seen);
    const inside = seen.images.filter((img) => img.left >= 0 && img.right <= seen.viewportWidth);
    check(`both pictures inside the viewport at ${VIEWPORT.width} px`,
          seen.images.length === 2 && inside.length === 2,
          `viewport ${seen.viewportWidth}: ${JSON.stringify(seen.images)}`);
}

// Hands the browser the page as application/xhtml+xml, the type of its
// own declaration, so that the XML parser reads it; its pictures come from
// lighttpd as they are.
async function serveAsXhtml(page) {
    const pageUrl = new URL(url);
    await page.route((requested) => requested.pathname === pageUrl.pathname, async (route) => {
        const response = await route.fetch();
        await route.fulfill({
            response, body: await response.body(),
            headers: { ...response.headers(), 'content-type': 'application/xhtml+xml' },
        });
    });
}

withBrowser(executablePath, { viewport: VIEWPORT }, async (context) => {
    if (realTitle !== undefined) {
        const xhtml = await context.newPage();
        await serveAsXhtml(xhtml);
        const served = await xhtml.goto(url, { waitUntil: 'load', timeout: 30000 });
        check('as XHTML: page answered 200', served.status() === 200,
              `status ${served.status()}`);
        checkRealServerAsXhtml(await xhtml.evaluate(pageFacts));
        await xhtml.close();
    }
    const page = await context.newPage();
    const response = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
    check('page answered 200', response.status() === 200, `status ${response.status()}`);

    const seen = await page.evaluate(pageFacts);
    if (realTitle === undefined)
        checkDemo(seen);
    else
        checkRealServer(seen);

    await page.screenshot({ path: screenshotPath, fullPage: true });
    check('screenshot saved', fs.statSync(screenshotPath).size > 0, screenshotPath);
});
