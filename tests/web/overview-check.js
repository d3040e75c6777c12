// The overview (view=all) in a real browser: Debian's chromium, headless,
// driven by playwright-core, at a desktop width and a phone's.
//
//   node overview-check.js URL SCREENSHOT_PREFIX CHROMIUM ROWS_JSON
//       ROWS_JSON: the rows expected under the heading, each an array of
//       the five cells' texts as a visitor reads them
//
// At each width the page must show its title and every row, fit the width
// with no sideways scrolling, and lead from a server's name to that
// server's own page. Prints one line per check and exits 1 when any fails.
'use strict';

const fs = require('fs');
const { check, same, withBrowser } = require('./browser-lib');

const [url, screenshotPrefix, executablePath, rowsJson] = process.argv.slice(2);
const EXPECTED_ROWS = JSON.parse(rowsJson);
const EXPECTED_TITLE = "Halo Ingame Carnage Report for this site's servers";
const EXPECTED_HEADING = ['Server', 'Address', 'Map', 'Game Type', 'Players'];
const WIDTHS = [1100, 390];

function overviewFacts() {
    const table = document.querySelector('table');
    return {
        mode: document.compatMode,
        title: document.title,
        viewportWidth: document.documentElement.clientWidth,
        scrollWidth: document.documentElement.scrollWidth,
        rows: table === null ? [] : Array.from(table.rows, (row) =>
            Array.from(row.cells, (cell) => cell.textContent)),
        links: Array.from(document.querySelectorAll('table a'), (a) => a.getAttribute('href')),
    };
}

async function checkWidth(context, width) {
    const page = await context.newPage();
    await page.setViewportSize({ width, height: 900 });
    const response = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
    check(`${width} px: page answered 200`, response.status() === 200, `status ${response.status()}`);
    const seen = await page.evaluate(overviewFacts);
    check(`${width} px: standards mode`, seen.mode === 'CSS1Compat', seen.mode);
    check(`${width} px: title`, seen.title === EXPECTED_TITLE, seen.title);
    check(`${width} px: heading row`, same(seen.rows[0], EXPECTED_HEADING), JSON.stringify(seen.rows[0]));
    // A row without a reply has three cells, its sentence spanning the rest.
    const rows = seen.rows.slice(1).map((cells) => cells.length === 3 ? [...cells, '', ''] : cells);
    check(`${width} px: a row per server in list order`, same(rows, EXPECTED_ROWS),
          JSON.stringify(seen.rows.slice(1)));
    check(`${width} px: no sideways scrolling`, seen.scrollWidth <= seen.viewportWidth,
          `content ${seen.scrollWidth} px in ${seen.viewportWidth} px`);
    await page.screenshot({ path: `${screenshotPrefix}-${width}.png`, fullPage: true });

    // The first server's name leads to its own page.
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }),
                       page.click('table a >> nth=0')]);
    const ownTitle = await page.title();
    check(`${width} px: a server's name opens its own page`,
          ownTitle === `Halo Ingame Carnage Report for ${EXPECTED_ROWS[0][0]}`, ownTitle);
    await page.close();
}

withBrowser(executablePath, {}, async (context) => {
    for (const width of WIDTHS)
        await checkWidth(context, width);
    check('screenshots saved',
          WIDTHS.every((w) => fs.statSync(`${screenshotPrefix}-${w}.png`).size > 0),
          screenshotPrefix);
});
