// Measures gallery pages in headless Chromium (WebGL through SwiftShader):
// the page's bytes and those of its views' geometry, the time to open the
// page (navigation start to the load event's end), and the time to open a
// view (from the click on the card's picture until the first frame after
// it, which includes decoding its geometry and drawing it), for the mesh
// with the most triangles and for the median one, after a first view (of
// the smallest mesh) that also makes the page's WebGL context; and, for comparison, the
// time to open a copy of the page without its geometry (a page of cards
// alone). Best of --runs runs.
//
//   node gallery.bench.js [--chromium PATH] [--runs N] PAGE...
'use strict';

const fs = require('fs');
const path = require('path');
const url = require('url');
const puppeteer = require('puppeteer-core');

async function main() {
  const argv = process.argv.slice(2);
  let chromium = '/usr/bin/chromium', runs = 3;
  const pages = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--chromium') chromium = argv[++i];
    else if (argv[i] === '--runs') runs = Number(argv[++i]);
    else pages.push(path.resolve(argv[i]));
  }
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--allow-file-access-from-files'],
  });
  try {
    for (const page of pages) {
      const text = fs.readFileSync(page, 'latin1');
      let geometry = 0;
      for (const m of text.matchAll(/<script type="application\/octet-stream" id="v\d+">([^<]*)<\/script>/g)) geometry += m[1].length;
      const bare = page.replace(/\.html$/, '.bare.html');
      fs.writeFileSync(bare, text.replace(/<script type="application\/octet-stream" id="v\d+">[^<]*<\/script>\n/g, ''), 'latin1');
      let bareOpen = Infinity;
      for (let r = 0; r < runs; r++) {
        const tab = await browser.newPage();
        await tab.goto(url.pathToFileURL(bare).href, { waitUntil: 'load', timeout: 300000 });
        bareOpen = Math.min(bareOpen, await tab.evaluate(() => {
          const n = performance.getEntriesByType('navigation')[0];
          return n.loadEventEnd - n.startTime;
        }));
        await tab.close();
      }
      fs.unlinkSync(bare);
      let first = Infinity, open = Infinity, biggest = Infinity, median = Infinity, cards = 0, views = 0, most = 0, middle = 0;
      for (let r = 0; r < runs; r++) {
        const tab = await browser.newPage();
        await tab.setViewport({ width: 1100, height: 820 });
        await tab.goto(url.pathToFileURL(page).href, { waitUntil: 'load', timeout: 300000 });
        const timing = await tab.evaluate(() => {
          const n = performance.getEntriesByType('navigation')[0];
          return n.loadEventEnd - n.startTime;
        });
        open = Math.min(open, timing);
        // Cards by their triangle counts, as the cards say.
        const order = await tab.evaluate(() => Array.from(document.querySelectorAll('.card.viewable'))
          .map((c, i) => ({ i, view: !!c.getAttribute('data-view'), t: Number((c.textContent.match(/(\d+) triangles?/) || [0, 0])[1]) }))
          .filter((c) => c.view)
          .sort((a, b) => a.t - b.t));
        cards = await tab.evaluate(() => document.querySelectorAll('.card').length);
        views = order.length;
        const time = (index) => tab.evaluate((i) => new Promise((resolve) => {
          const card = document.querySelectorAll('.card.viewable')[i];
          const start = performance.now();
          card.querySelector('.pic').click();
          requestAnimationFrame(() => {
            const ms = performance.now() - start;
            document.getElementById('vclose').click();
            resolve(ms);
          });
        }), index);
        if (order.length) {
          most = order[order.length - 1].t;
          middle = order[order.length >> 1].t;
          // The first view of a page also makes its WebGL context.
          first = Math.min(first, await time(order[0].i));
          biggest = Math.min(biggest, await time(order[order.length - 1].i));
          median = Math.min(median, await time(order[order.length >> 1].i));
        }
        await tab.close();
      }
      console.log(`${path.basename(path.dirname(page))}: ${fs.statSync(page).size} bytes, ${geometry} of them geometry; ${cards} cards, ${views} with a view`);
      console.log(`  open the page: ${open.toFixed(0)} ms (without its geometry: ${bareOpen.toFixed(0)} ms); first view: ${first.toFixed(0)} ms; open a view: ${biggest.toFixed(0)} ms (${most} triangles), ${median.toFixed(0)} ms (median, ${middle} triangles)`);
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.log('FAIL ' + (error && error.stack ? error.stack : error));
  process.exit(1);
});
