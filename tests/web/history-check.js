// The overview with the recorder's pictures in a real browser: Debian's
// chromium, headless, driven by playwright-core, at a desktop width and a
// phone's, at 1x and 2x.
//
//   node history-check.js URL SCREENSHOT_PREFIX CHROMIUM PICTURES_JSON SCALE
//       PICTURES_JSON: for each row in list order, the picture's alt text,
//       or null for a row that has none; SCALE: the device pixel ratio
//
// At each width every picture must have loaded as a 300 × 60 SVG
// with its alt text, lie inside the viewport, and the page must fit the
// width with no sideways scrolling. Prints one line per check and exits 1
// when any fails.
'use strict';

const fs = require('fs');
const { check, same, withBrowser } = require('./browser-lib');

const [url, screenshotPrefix, executablePath, picturesJson, scaleText] = process.argv.slice(2);
const EXPECTED = JSON.parse(picturesJson);
const SCALE = Number(scaleText);
const WIDTHS = [1100, 390];

function pictureFacts() {
    const rows = Array.from(document.querySelector('table').rows).slice(1);
    return {
        viewportWidth: document.documentElement.clientWidth,
        scrollWidth: document.documentElement.scrollWidth,
        pictures: rows.map((row) => {
            const img = row.querySelector('img');
            if (img === null)
                return null;
            const box = img.getBoundingClientRect();
            return { alt: img.alt, loaded: img.complete, width: img.naturalWidth,
                     height: img.naturalHeight, right: box.right, shown: box.width };
        }),
    };
}

async function checkView(context, width) {
    const name = `${width} px at ${SCALE}x`;
    const page = await context.newPage();
    await page.setViewportSize({ width, height: 900 });
    const response = await page.goto(url, { waitUntil: 'load', timeout: 30000 });
    check(`${name}: page answered 200`, response.status() === 200, `status ${response.status()}`);
    const seen = await page.evaluate(pictureFacts);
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
    check(`${name}: no sideways scrolling`, seen.scrollWidth <= seen.viewportWidth,
          `content ${seen.scrollWidth} px in ${seen.viewportWidth} px`);
    await page.screenshot({ path: `${screenshotPrefix}-${width}-${SCALE}x.png`, fullPage: true });
    await page.close();
}

withBrowser(executablePath, { deviceScaleFactor: SCALE }, async (context) => {
    for (const width of WIDTHS)
        await checkView(context, width);
    check(`${SCALE}x: screenshots saved`,
          WIDTHS.every((w) => fs.statSync(`${screenshotPrefix}-${w}-${SCALE}x.png`).size > 0),
          screenshotPrefix);
});
