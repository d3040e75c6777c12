// The overview with the recorder's pictures, and a server's history page,
// in a real browser: Debian's chromium, headless, driven by playwright-core,
// at a desktop width and with a phone's viewport emulated, at 1x and 2x.
//
//   node history-check.js URL SCREENSHOT_PREFIX CHROMIUM PICTURES_JSON SCALE
//                         HISTORY_URL AXE_FOLDER
//       PICTURES_JSON: for each row in list order, the picture's alt text,
//       or null for a row that has none; SCALE: the device pixel ratio;
//       HISTORY_URL: a history page; AXE_FOLDER: where npm put axe-core
//
// At each width every picture must have loaded as a 300 x 60 SVG with its
// alt text, inside the viewport, linked to its history page, and the page
// must fit the width with no sideways scrolling. On the desktop each header
// stands over its own column; on the phone each server is a card: its name,
// then address, map and game type on one line, the players, the picture.
// The history page shows its four pictures at 600 x 150 or the width it
// has. axe-core finds nothing serious or critical on either page. Prints one
// line per check and exits 1 when any fails.
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');
const { browserArgs, check, same, withBrowser } = require('./browser-lib');

const [url, screenshotPrefix, executablePath, picturesJson, scaleText, historyUrl, axeFolder] =
    process.argv.slice(2);
const EXPECTED = JSON.parse(picturesJson);
const SCALE = Number(scaleText);
const AXE_SOURCE = fs.readFileSync(path.join(axeFolder, 'node_modules', 'axe-core', 'axe.min.js'),
                                   'utf8');
// A desktop window, and a phone's viewport as chromium's device emulation
// gives it (mobile layout, touch).
const VIEWS = [
    { name: '1100 px', width: 1100, height: 900, mobile: false },
    { name: '390 px phone', width: 390, height: 844, mobile: true },
];

function pictureFacts() {
    const table = document.querySelector('table');
    const box = (element) => {
        const rect = element.getBoundingClientRect();
        return { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom,
                 height: rect.height };
    };
    const rows = Array.from(table.rows).slice(1);
    return {
        viewportWidth: document.documentElement.clientWidth,
        scrollWidth: document.documentElement.scrollWidth,
        viewportMeta: document.querySelector('meta[name="viewport"]') !== null,
        ratio: window.devicePixelRatio,
        caption: table.caption === null ? null : table.caption.textContent,
        headers: Array.from(table.rows[0].cells, (cell) => ({ scope: cell.getAttribute('scope'),
                                                           box: box(cell) })),
        headRow: box(table.rows[0]),
        cells: rows.map((row) => Array.from(row.cells, (cell) => ({ box: box(cell),
                                                                  span: cell.colSpan }))),
        pictures: rows.map((row) => {
            const img = row.querySelector('img');
            if (img === null)
                return null;
            const link = img.closest('a');
            return { alt: img.alt, loaded: img.complete, width: img.naturalWidth,
                     height: img.naturalHeight, right: box(img).right, shown: box(img).right - box(img).left,
                     top: box(img).top, link: link === null ? null : link.getAttribute('href') };
        }),
    };
}

function historyFacts() {
    return {
        viewportWidth: document.documentElement.clientWidth,
        scrollWidth: document.documentElement.scrollWidth,
        pictures: Array.from(document.images, (img) => ({
            alt: img.alt, loaded: img.complete, width: img.naturalWidth, height: img.naturalHeight,
            shown: img.getBoundingClientRect().width })),
    };
}

// axe-core's serious and critical findings on the page, as "rule: target".
async function axeFindings(page) {
    await page.addScriptTag({ content: AXE_SOURCE });
    const results = await page.evaluate(async () => {
        const found = await window.axe.run(document, { resultTypes: ['violations'] });
        return found.violations.map((v) => ({ id: v.id, impact: v.impact,
                                             nodes: v.nodes.map((n) => n.target.join(' ')) }));
    });
    return results.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.join(', ')}`);
}

const near = (a, b) => Math.abs(a - b) < 1.5;

async function checkOverview(context, view) {
    const name = `${view.name} at ${SCALE}x`;
    const page = await context.newPage();
    const response = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
    check(`${name}: page answered 200`, response.status() === 200, `status ${response.status()}`);
    const seen = await page.evaluate(pictureFacts);
    check(`${name}: the head asks for the device's width`, seen.viewportMeta, 'no viewport meta');
    check(`${name}: the device's width and scale`,
          seen.viewportWidth <= view.width && seen.ratio === SCALE,
          `${seen.viewportWidth} px at ${seen.ratio}x`);
    check(`${name}: the table has its caption`, seen.caption === "This site's servers", seen.caption);
    check(`${name}: each header cell has its scope`, seen.headers.every((h) => h.scope === 'col'),
          JSON.stringify(seen.headers));
    check(`${name}: a picture with its alt text in each recorded row`,
          same(seen.pictures.map((p) => p === null ? null : p.alt), EXPECTED),
          JSON.stringify(seen.pictures));
    const pictures = seen.pictures.filter((p) => p !== null);
    check(`${name}: every picture loaded as a 300 x 60 SVG`,
          pictures.every((p) => p.loaded && p.width === 300 && p.height === 60),
          JSON.stringify(pictures));
    check(`${name}: every picture inside the viewport`,
          pictures.every((p) => p.right <= seen.viewportWidth && p.shown > 0),
          JSON.stringify(pictures));
    check(`${name}: every picture links to its history page`,
          pictures.every((p) => p.link !== null && /^\.\/history\/.*\.html$/.test(p.link)),
          JSON.stringify(pictures.map((p) => p.link)));
    check(`${name}: no sideways scrolling`, seen.scrollWidth <= seen.viewportWidth,
          `content ${seen.scrollWidth} px in ${seen.viewportWidth} px`);
    // The first row answers: its five cells and its picture.
    const first = seen.cells[0].map((c) => c.box);
    if (!view.mobile) {
        check(`${name}: each header stands over its own column`,
              seen.headers.every((h, k) => near(h.box.left, first[k].left) &&
                                           near(h.box.right, first[k].right)),
              JSON.stringify({ headers: seen.headers.map((h) => h.box), first }));
    } else {
        const [server, address, map, gameType, players, picture] = first;
        check(`${name}: the header row is out of sight`, seen.headRow.height <= 1,
              JSON.stringify(seen.headRow));
        check(`${name}: a card: the name, then address, map and game type on one line, ` +
              'the players, the picture',
              server.bottom <= address.top + 1 && near(address.top, map.top) &&
              near(map.top, gameType.top) && address.right <= map.left + 1 &&
              map.right <= gameType.left + 1 && players.top >= gameType.bottom - 1 &&
              picture.top >= players.bottom - 1,
              JSON.stringify(first));
    }
    check(`${name}: axe-core finds nothing serious or critical`,
          (await axeFindings(page)).length === 0, JSON.stringify(await axeFindings(page)));
    await page.screenshot({ path: `${screenshotPrefix}-${view.width}-${SCALE}x.png`, fullPage: true });
    await page.close();
}

async function checkHistoryPage(context, view) {
    const name = `history page, ${view.name} at ${SCALE}x`;
    const page = await context.newPage();
    const response = await page.goto(historyUrl, { waitUntil: 'load', timeout: 30000 });
    check(`${name}: page answered 200`, response.status() === 200, `status ${response.status()}`);
    const seen = await page.evaluate(historyFacts);
    check(`${name}: four pictures of 600 x 150 with their alt text`,
          seen.pictures.length === 4 && seen.pictures.every((p) => p.loaded && p.width === 600 &&
              p.height === 150 && p.alt.length > 20 && p.shown > 0 &&
              p.shown <= seen.viewportWidth),
          JSON.stringify(seen.pictures));
    check(`${name}: no sideways scrolling`, seen.scrollWidth <= seen.viewportWidth,
          `content ${seen.scrollWidth} px in ${seen.viewportWidth} px`);
    check(`${name}: axe-core finds nothing serious or critical`,
          (await axeFindings(page)).length === 0, JSON.stringify(await axeFindings(page)));
    await page.screenshot({ path: `${screenshotPrefix}-history-${view.width}-${SCALE}x.png`,
                            fullPage: true });
    await page.close();
}

// Each view in a browser context of its own: the desktop's window, or the
// phone's viewport, scale and touch through playwright's device emulation.
withBrowser(executablePath, {}, async (unused) => {
    const browser = await chromium.launch({ executablePath, headless: true, args: browserArgs() });
    try {
        for (const view of VIEWS) {
            const context = await browser.newContext({
                viewport: { width: view.width, height: view.height }, deviceScaleFactor: SCALE,
                isMobile: view.mobile, hasTouch: view.mobile });
            await checkOverview(context, view);
            await checkHistoryPage(context, view);
            await context.close();
        }
    } finally {
        await browser.close();
    }
    check(`${SCALE}x: screenshots saved`,
          VIEWS.every((v) => fs.statSync(`${screenshotPrefix}-${v.width}-${SCALE}x.png`).size > 0 &&
                             fs.statSync(`${screenshotPrefix}-history-${v.width}-${SCALE}x.png`).size > 0),
          screenshotPrefix);
});
