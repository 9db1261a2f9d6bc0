// Opens gallery pages that meshtool wrote in headless Chromium and checks what
// a user sees: a card per mesh with a drawn picture, a filter that hides and
// shows cards, links that reach the OBJ files, and package names shown as
// text (no script of the package runs, no dialog opens).
//
//   node gallery.test.js [--chromium PATH] [--screenshot FILE]... FOLDER:CARDS ...
//
// FOLDER is a package's output folder holding index.html, CARDS the number of
// meshes the page must show. The n-th screenshot is of the n-th page: its
// header and first two rows of cards; FILE=TEXT types TEXT into the filter
// first. Exit code 0 when every check passed.
'use strict';

const fs = require('fs');
const path = require('path');
const url = require('url');
const puppeteer = require('puppeteer-core');

function parseArgs(argv) {
  const args = { chromium: '/usr/bin/chromium', screenshots: [], viewShots: [], pages: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--chromium') args.chromium = argv[++i];
    else if (argv[i] === '--screenshot') args.screenshots.push(argv[++i]);
    else if (argv[i] === '--view-screenshot') args.viewShots.push(argv[++i]);
    else if (argv[i] === '--catalogue') args.catalogue = path.resolve(argv[++i]);
    else if (argv[i] === '--catalogue-screenshot') args.catalogueShot = argv[++i];
    else {
      const at = argv[i].lastIndexOf(':');
      args.pages.push({ folder: path.resolve(argv[i].slice(0, at)), cards: Number(argv[i].slice(at + 1)) });
    }
  }
  return args;
}

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    console.log('FAIL ' + what);
  }
}

// A name as the page shows it: C0 controls and DEL as their pictures,
// C1 controls and noncharacters as their code (HTML allows neither).
function asShown(text) {
  let out = '';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c < 0x20) out += String.fromCodePoint(0x2400 + c);
    else if (c === 0x7f) out += '\u2421';
    else if ((c >= 0x80 && c < 0xa0) || (c >= 0xfdd0 && c < 0xfdf0) || (c & 0xfffe) === 0xfffe)
      out += '<U+' + c.toString(16).toUpperCase().padStart(4, '0') + '>';
    else out += ch;
  }
  return out;
}

// What the page shows, measured inside it.
function measure() {
  const cards = Array.from(document.querySelectorAll('.card'));
  return cards.map((card) => {
    const img = card.querySelector('img');
    let drawn = 0;
    if (img && img.complete && img.naturalWidth > 0) {
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) drawn++;
    }
    const link = card.querySelector('a');
    return {
      name: card.querySelector('h2').textContent,
      hasImage: !!img,
      width: img ? img.naturalWidth : 0,
      drawn,
      noPicture: !!card.querySelector('.nopic'),
      notes: Array.from(card.querySelectorAll('.notes li')).map((li) => li.textContent),
      href: link ? link.href : null,
      linkText: link ? link.textContent : null,
      visible: card.offsetParent !== null,
    };
  });
}

async function checkPage(browser, page, args, index) {
  const tab = await browser.newPage();
  const dialogs = [];
  tab.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  const requests = [];
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    requests.push(request.url());
    request.continue();
  });
  await tab.setViewport({ width: 1100, height: 820 });
  // Anything the page's policy blocks in the page as written.
  await tab.evaluateOnNewDocument(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  const pageUrl = url.pathToFileURL(path.join(page.folder, 'index.html')).href;
  await tab.goto(pageUrl, { waitUntil: 'load' });
  const label = path.basename(page.folder);

  // Self-contained: the page asks for nothing but itself and its data URLs.
  const foreign = requests.filter((r) => r !== pageUrl && !r.startsWith('data:'));
  check(foreign.length === 0, `${label}: requests beyond the page: ${foreign.slice(0, 3)}`);

  // Lazily rendered cards still decode their pictures once scrolled to.
  await tab.evaluate(async () => {
    for (const img of document.querySelectorAll('img')) if (!img.complete || !img.naturalWidth) await img.decode().catch(() => {});
  });
  const cards = await tab.evaluate(measure);
  check(cards.length === page.cards, `${label}: ${cards.length} cards, expected ${page.cards}`);
  for (const card of cards) {
    // A mesh without faces, or one that could not be read, has no file to draw or link.
    const empty = card.notes.some((n) => n.startsWith('No vertices') || n.startsWith('Could not be read'));
    if (empty) {
      check(card.noPicture && !card.hasImage && card.href === null, `${label}: empty or unread mesh ${card.name} has a picture or link`);
      continue;
    }
    check(card.hasImage && card.width === 96, `${label}: ${card.name}: picture not decoded`);
    check(card.drawn > 0, `${label}: ${card.name}: picture is blank`);
    check(card.href !== null, `${label}: ${card.name}: no link`);
    if (card.href !== null) {
      check(card.href.startsWith('file:'), `${label}: ${card.name}: link ${card.href} leaves the file system`);
      const target = url.fileURLToPath(card.href);
      check(path.dirname(target) === page.folder, `${label}: ${card.name}: link ${card.href} leaves the folder`);
      check(target.endsWith('.obj') && fs.existsSync(target), `${label}: ${card.name}: link ${card.href} reaches no OBJ file`);
      check(asShown(path.basename(target)) === card.linkText, `${label}: ${card.name}: link text ${card.linkText} is not the file`);
    }
  }

  // Hostile names are text: the markup shows as typed, no script of theirs runs.
  const scripts = await tab.evaluate(() => document.querySelectorAll('script:not([type="application/octet-stream"])').length);
  check(scripts === 1, `${label}: ${scripts} script elements`);
  check(dialogs.length === 0, `${label}: dialogs opened: ${dialogs}`);
  const hostile = cards.find((c) => c.name.includes('<'));
  if (page.cards > 100) {
    check(hostile && hostile.name === '<script>alert(1)</script>', `${label}: the <script> mesh name is not shown as text`);
    const controls = 'Controls \x01\x1b\x7f and \x80\x85\x9f';
    check(cards.some((c) => c.name === asShown(controls)), `${label}: the controls mesh name is not shown as ${asShown(controls)}`);
    const images = await tab.evaluate(() => document.querySelectorAll('img').length);
    check(images === cards.filter((c) => c.hasImage).length, `${label}: a material name made an image`);
  }

  // The filter: typing hides the cards whose names do not hold the text, in
  // any case; clearing shows them all again.
  const word = cards.length > 0 ? cards[cards.length - 1].name.slice(0, 3) : '';
  const expected = cards.filter((c) => c.name.toLowerCase().includes(word.toLowerCase())).length;
  await tab.type('#filter', word.toUpperCase());
  let seen = await tab.evaluate(measure);
  const shown = seen.filter((c) => c.visible);
  check(shown.length === expected, `${label}: filter "${word}" shows ${shown.length}, expected ${expected}`);
  check(shown.every((c) => c.name.toLowerCase().includes(word.toLowerCase())), `${label}: filter shows a card it should hide`);
  const counter = await tab.$eval('#shown', (e) => Number(e.textContent));
  check(counter === expected, `${label}: counter says ${counter}, expected ${expected}`);
  await tab.type('#filter', 'zzz-no-such-mesh');
  seen = await tab.evaluate(measure);
  check(seen.every((c) => !c.visible), `${label}: a card stays for a text no name holds`);
  await tab.$eval('#filter', (e) => {
    e.value = '';
    e.dispatchEvent(new Event('input'));
  });
  seen = await tab.evaluate(measure);
  check(seen.every((c) => c.visible), `${label}: clearing the filter leaves cards hidden`);

  if (index < args.screenshots.length) {
    const [file, filter] = args.screenshots[index].split('=');
    if (filter) await tab.type('#filter', filter);
    await tab.$eval('#filter', (e) => e.blur());
    const bottom = await tab.evaluate(() => {
      const cards = Array.from(document.querySelectorAll('.card')).filter((c) => !c.hidden);
      const tops = [...new Set(cards.map((c) => c.getBoundingClientRect().top))].sort((a, b) => a - b);
      const last = cards.filter((c) => c.getBoundingClientRect().top <= tops[Math.min(1, tops.length - 1)]);
      return Math.max(...last.map((c) => c.getBoundingClientRect().bottom)) + 16;
    });
    await tab.screenshot({ path: file, clip: { x: 0, y: 0, width: 1100, height: Math.ceil(bottom) } });
  }
  const violations = await tab.evaluate(() => window.violations);
  check(violations.length === 0, `${label}: the page's policy blocks the page itself: ${violations}`);
  console.log(`${label}: ${cards.length} cards checked`);
  await tab.close();
  await checkPolicy(browser, page, label);
}

// The page's policy is in force: a copy with markup that a missed escape could
// let in (an inline script, a script added later, a style attribute, an image
// from a file) runs, styles and loads none of it, while the page's own filter
// still works.
async function checkPolicy(browser, page, label) {
  const original = fs.readFileSync(path.join(page.folder, 'index.html'), 'latin1');
  const injected =
    '<script>window.injected = 1;</script><p id="probe" style="display:none">probe</p>' +
    '<img id="probe-image" src="probe.png" alt="">';
  check(original.includes('<main>\n'), `${label}: no <main> to inject into`);
  const probeFile = path.join(page.folder, 'policy-probe.html');
  fs.writeFileSync(probeFile, original.replace('<main>\n', '<main>\n' + injected), 'latin1');
  const tab = await browser.newPage();
  const requests = [];
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    requests.push(request.url());
    request.continue();
  });
  try {
    await tab.goto(url.pathToFileURL(probeFile).href, { waitUntil: 'load' });
    await tab.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.added = 1;';
      document.body.appendChild(script);
    });
    const seen = await tab.evaluate(() => ({
      injected: window.injected,
      added: window.added,
      probeDisplay: getComputedStyle(document.getElementById('probe')).display,
    }));
    check(seen.injected === undefined, `${label}: an injected inline script ran`);
    check(seen.added === undefined, `${label}: a script added to the page ran`);
    check(seen.probeDisplay !== 'none', `${label}: an injected style attribute applied`);
    check(!requests.some((r) => r.endsWith('probe.png')), `${label}: an injected image was requested`);
    // The page's own script runs under the same policy.
    await tab.type('#filter', 'zzz-no-such-mesh');
    const hidden = await tab.evaluate(() => Array.from(document.querySelectorAll('.card')).every((c) => c.hidden));
    const counter = await tab.$eval('#shown', (e) => e.textContent);
    check(hidden && counter === '0', `${label}: the page's filter does not run beside the injected markup`);
  } finally {
    await tab.close();
    fs.unlinkSync(probeFile);
  }
}

// Covered pixels (alpha above zero) of an image or canvas at 96 by 96.
function coverage(selector) {
  const source = document.querySelector(selector);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 96;
  const context = canvas.getContext('2d');
  context.drawImage(source, 0, 0, 96, 96);
  const pixels = context.getImageData(0, 0, 96, 96).data;
  const covered = [];
  for (let i = 3; i < pixels.length; i += 4) covered.push(pixels[i] > 127 ? 1 : 0);
  return covered;
}

function viewState() {
  const view = document.getElementById('view');
  const canvas = document.getElementById('vcanvas');
  const line = document.getElementById('vline');
  return {
    open: !view.hidden,
    name: document.getElementById('vname').textContent,
    line: line.hidden ? '' : line.textContent,
    canvas: !canvas.hidden,
    legend: Array.from(document.querySelectorAll('#vlegend li')).map((li) => li.textContent),
    focus: document.activeElement && document.activeElement.id,
  };
}

// The 3D view of every card that has one: it opens from the card, shows the
// card's silhouette after a reset, names the sections' materials, turns on a
// drag, shows edges on W, closes on Escape and steps through the cards the
// filter shows; nothing logs an error or breaks the policy.
async function checkView(browser, page, args, index) {
  const label = path.basename(page.folder) + ' view';
  const tab = await browser.newPage();
  const errors = [];
  tab.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  tab.on('pageerror', (e) => errors.push(e.message));
  await tab.evaluateOnNewDocument(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await tab.evaluateOnNewDocument(coverage.toString());
  await tab.setViewport({ width: 1100, height: 820 });
  await tab.goto(url.pathToFileURL(path.join(page.folder, 'index.html')).href, { waitUntil: 'load' });
  const cards = await tab.evaluate(() => Array.from(document.querySelectorAll('.card.viewable')).map((c, i) => ({
    index: i,
    name: c.querySelector('h2').textContent,
    view: c.getAttribute('data-view'),
    materials: Array.from(c.querySelectorAll('.materials li')).map((li) => li.textContent),
    notes: Array.from(c.querySelectorAll('.notes li')).map((li) => li.textContent),
    picture: !!c.querySelector('img'),
  })));
  let worst = 1;
  for (const card of cards) {
    // Enter on the focused card opens it, as a click on its picture does.
    await tab.evaluate((i) => document.querySelectorAll('.card.viewable')[i].focus(), card.index);
    await tab.keyboard.press('Enter');
    const state = await tab.evaluate(viewState);
    check(state.open && state.name === card.name, `${label}: ${card.name}: Enter does not open its view`);
    check(JSON.stringify(state.legend) === JSON.stringify(card.materials), `${label}: ${card.name}: legend ${state.legend} is not ${card.materials}`);
    if (!card.view) {
      check(!state.canvas && /open its GLB or OBJ file/.test(state.line), `${label}: ${card.name}: no geometry and no word of it`);
      check(card.notes.some((n) => n.startsWith('No 3D view')), `${label}: ${card.name}: its card does not say it has no view`);
    } else {
      check(state.canvas, `${label}: ${card.name}: no canvas`);
      if (card.picture) {
        const [mine, card96] = await tab.evaluate((i) => {
          const img = document.querySelectorAll('.card.viewable')[i].querySelector('img');
          img.id = 'probe-picture';
          const both = [coverage('#vcanvas'), coverage('#probe-picture')];
          img.removeAttribute('id');
          return both;
        }, card.index);
        let both = 0, either = 0;
        for (let i = 0; i < mine.length; i++) {
          both += mine[i] & card96[i];
          either += mine[i] | card96[i];
        }
        const iou = either ? both / either : 1;
        worst = Math.min(worst, iou);
        check(iou >= 0.9, `${label}: ${card.name}: silhouette against the card's: ${iou.toFixed(3)}`);
      }
    }
    await tab.keyboard.press('Escape');
    const closed = await tab.evaluate(() => ({ open: !document.getElementById('view').hidden, focus: document.activeElement.classList.contains('card') && document.activeElement.querySelector('h2').textContent }));
    check(!closed.open && closed.focus === card.name, `${label}: ${card.name}: Escape does not close the view back to the card`);
  }
  if (cards.length) console.log(`${label}: ${cards.length} views opened, smallest silhouette overlap ${worst.toFixed(3)}`);

  // A drag turns the mesh, W draws the edges, R resets to the same picture.
  const first = cards.find((c) => c.view && c.picture);
  if (first) {
    await tab.evaluate((i) => document.querySelectorAll('.card.viewable')[i].querySelector('.pic').click(), first.index);
    const image = () => tab.evaluate(() => document.getElementById('vcanvas').toDataURL());
    const start = await image();
    const box = await (await tab.$('#vcanvas')).boundingBox();
    await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await tab.mouse.down();
    await tab.mouse.move(box.x + box.width / 2 + 80, box.y + box.height / 2 + 30, { steps: 4 });
    await tab.mouse.up();
    const turned = await image();
    check(turned !== start, `${label}: a drag does not change the view`);
    await tab.keyboard.press('r');
    check((await image()) === start, `${label}: R does not give the first view back`);
    await tab.keyboard.press('w');
    const edged = await tab.evaluate(() => {
      const canvas = document.getElementById('vcanvas');
      const probe = document.createElement('canvas');
      probe.width = canvas.width;
      probe.height = canvas.height;
      const context = probe.getContext('2d');
      context.drawImage(canvas, 0, 0);
      const pixels = context.getImageData(0, 0, probe.width, probe.height).data;
      let dark = 0;
      for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 0 && pixels[i] < 40 && pixels[i + 1] < 40) dark++;
      return dark;
    });
    check(edged > 0, `${label}: W draws no edges`);
    await tab.keyboard.press('Escape');
  }

  // FILE=NAME: the view of the first card whose name holds NAME, with its edges.
  if (index < args.viewShots.length) {
    const [file, name] = args.viewShots[index].split('=');
    const shot = file && cards.find((c) => c.view && (!name || c.name.includes(name)));
    if (shot) {
      await tab.evaluate((i) => document.querySelectorAll('.card.viewable')[i].querySelector('.pic').click(), shot.index);
      await tab.keyboard.press('w');
      await tab.screenshot({ path: file });
      await tab.keyboard.press('Escape');
    }
  }

  // The arrow keys go to the neighbours among the cards the filter shows.
  if (cards.length > 3) {
    const word = cards[1].name.slice(0, 2);
    await tab.type('#filter', word);
    const shown = await tab.evaluate(() => Array.from(document.querySelectorAll('.card.viewable')).filter((c) => !c.hidden).map((c) => c.querySelector('h2').textContent));
    await tab.evaluate(() => Array.from(document.querySelectorAll('.card.viewable')).filter((c) => !c.hidden)[0].querySelector('.pic').click());
    const names = [(await tab.evaluate(viewState)).name];
    for (let i = 1; i < Math.min(shown.length, 4); i++) {
      await tab.keyboard.press('ArrowRight');
      names.push((await tab.evaluate(viewState)).name);
    }
    await tab.keyboard.press('ArrowLeft');
    names.push((await tab.evaluate(viewState)).name);
    const want = shown.slice(0, Math.min(shown.length, 4));
    want.push(want.length > 1 ? want[want.length - 2] : want[0]);
    check(JSON.stringify(names) === JSON.stringify(want), `${label}: arrows went ${names}, expected ${want}`);
    await tab.keyboard.press('Escape');
  }
  const violations = await tab.evaluate(() => window.violations);
  check(violations.length === 0, `${label}: policy violations: ${violations}`);
  check(errors.length === 0, `${label}: console errors: ${errors.slice(0, 3)}`);
  await tab.close();
}

// The run's catalogue: a row per package, a search over every mesh name of
// every package with the cards' pictures, and links that open the package's
// page at the card, scrolled to and marked.
async function checkCatalogue(browser, folder, shot) {
  const label = 'catalogue';
  const tab = await browser.newPage();
  const errors = [];
  tab.on('pageerror', (e) => errors.push(e.message));
  tab.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const requests = [];
  await tab.setRequestInterception(true);
  tab.on('request', (request) => {
    requests.push(request.url());
    request.continue();
  });
  await tab.evaluateOnNewDocument(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await tab.setViewport({ width: 1100, height: 820 });
  const home = url.pathToFileURL(path.join(folder, 'index.html')).href;
  await tab.goto(home, { waitUntil: 'load' });
  const rows = await tab.evaluate(() => Array.from(document.querySelectorAll('tbody tr')).map((r) => ({
    name: r.cells[0].textContent,
    href: r.cells[0].querySelector('a') ? r.cells[0].querySelector('a').href : null,
    meshes: Number(r.cells[2].textContent),
  })));
  check(rows.length >= 2, `${label}: ${rows.length} packages listed`);
  for (const row of rows)
    if (row.href) check(fs.existsSync(url.fileURLToPath(row.href)), `${label}: ${row.name}: its link ${row.href} reaches no page`);
  // Every mesh of every package is searchable, none shown before a search.
  const entries = await tab.evaluate(() => Array.from(document.querySelectorAll('#results li')).map((li) => ({
    name: li.querySelector('.name').textContent,
    pkg: li.querySelector('.pkg').textContent,
  })));
  check(entries.length === rows.reduce((n, r) => n + r.meshes, 0), `${label}: ${entries.length} search entries for the packages' meshes`);
  check(await tab.evaluate(() => document.getElementById('found').hidden), `${label}: results shown before a search`);
  // A name in several packages: every match, in any case, from each of them.
  const counts = {};
  for (const e of entries) counts[e.name] = (counts[e.name] || new Set()).add(e.pkg);
  const shared = Object.keys(counts).find((n) => counts[n].size > 1);
  check(shared !== undefined, `${label}: no mesh name in two packages to search for`);
  if (shared) {
    const word = shared.slice(0, Math.max(3, shared.length - 1)).toUpperCase();
    await tab.type('#search', word);
    const expected = entries.filter((e) => e.name.toLowerCase().includes(word.toLowerCase()));
    const shown = await tab.evaluate(() => Array.from(document.querySelectorAll('#results li')).filter((li) => !li.hidden).map((li) => ({
      name: li.querySelector('.name').textContent,
      pkg: li.querySelector('.pkg').textContent,
      href: li.querySelector('a') && li.querySelector('a').href,
      picture: (() => { const img = li.querySelector('img'); return !!img && img.complete && img.naturalWidth === 96; })(),
    })));
    check(shown.length === Math.min(200, expected.length), `${label}: "${word}" shows ${shown.length}, expected ${expected.length}`);
    check(new Set(shown.map((s) => s.pkg)).size > 1, `${label}: "${word}" finds meshes of one package only`);
    await tab.evaluate(async () => { for (const img of document.querySelectorAll('#results li:not([hidden]) img')) await img.decode().catch(() => {}); });
    const pictures = await tab.evaluate(() => Array.from(document.querySelectorAll('#results li:not([hidden]) img')).every((img) => img.naturalWidth === 96));
    check(pictures, `${label}: a match's picture is not shown`);
    if (shot) {
      const [file, text] = shot.split('=');
      if (text) {
        await tab.$eval('#search', (e) => { e.value = ''; });
        await tab.type('#search', text);
      }
      await tab.screenshot({ path: file });
      if (text) {
        await tab.$eval('#search', (e) => { e.value = ''; });
        await tab.type('#search', word);
      }
    }
    // The link of the last match opens its package's page at its card.
    const target = shown[shown.length - 1];
    check(target.href && /index\.html#/.test(target.href), `${label}: ${target.name}: link ${target.href} names no card`);
    if (target.href) {
      await Promise.all([tab.waitForNavigation({ waitUntil: 'load' }), tab.evaluate(() => Array.from(document.querySelectorAll('#results li')).filter((li) => !li.hidden).pop().querySelector('a').click())]);
      await new Promise((resolve) => setTimeout(resolve, 200));
      const card = await tab.evaluate(() => {
        const marked = document.querySelector('.card:target');
        if (!marked) return null;
        const box = marked.getBoundingClientRect();
        return { name: marked.querySelector('h2').textContent, inView: box.top >= 0 && box.top < window.innerHeight, outline: getComputedStyle(marked).outlineStyle };
      });
      check(card && card.name === target.name, `${label}: the link opened no card of ${target.name} (${card && card.name})`);
      check(card && card.inView && card.outline !== 'none', `${label}: ${target.name}'s card is not scrolled to and marked`);
      const back = await tab.evaluate(() => { const a = document.querySelector('header a'); return a && a.href; });
      check(back === home, `${label}: the package page links back to ${back}, not ${home}`);
    }
  }
  const foreign = requests.filter((r) => !r.startsWith('file:') && !r.startsWith('data:'));
  check(foreign.length === 0, `${label}: requests beyond the pages: ${foreign.slice(0, 3)}`);
  const violations = await tab.evaluate(() => window.violations);
  check(violations.length === 0, `${label}: policy violations: ${violations}`);
  check(errors.length === 0, `${label}: console errors: ${errors.slice(0, 3)}`);
  console.log(`${label}: ${rows.length} packages, ${entries.length} meshes checked`);
  await tab.close();
}

async function checkWithoutWebgl(browser, page) {
  const tab = await browser.newPage();
  await tab.goto(url.pathToFileURL(path.join(page.folder, 'index.html')).href, { waitUntil: 'load' });
  await tab.evaluate(() => document.querySelector('.card.viewable .pic').click());
  const state = await tab.evaluate(viewState);
  check(state.open && !state.canvas && /no WebGL/.test(state.line) && !state.line.includes('\n'), `no WebGL: the view says ${JSON.stringify(state.line)}`);
  await tab.keyboard.press('Escape');
  const cards = await tab.evaluate(() => document.querySelectorAll('.card').length);
  check(cards === page.cards, `no WebGL: ${cards} cards, expected ${page.cards}`);
  await tab.type('#filter', 'zzz-no-such-mesh');
  const counter = await tab.$eval('#shown', (e) => e.textContent);
  check(counter === '0', 'no WebGL: the filter does not run');
  console.log('without WebGL: the view says so, cards and filter work');
  await tab.close();
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const browser = await puppeteer.launch({
    executablePath: args.chromium,
    headless: true,
    // WebGL without a GPU: SwiftShader.
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', '--allow-file-access-from-files'],
  });
  try {
    for (let i = 0; i < args.pages.length; i++) {
      await checkPage(browser, args.pages[i], args, i);
      await checkView(browser, args.pages[i], args, i);
    }
    if (args.catalogue) await checkCatalogue(browser, args.catalogue, args.catalogueShot);
  } finally {
    await browser.close();
  }
  // Without WebGL the view says so in one line; the cards and the filter stay.
  if (args.pages.length) {
    const plain = await puppeteer.launch({
      executablePath: args.chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-webgl', '--disable-3d-apis', '--allow-file-access-from-files'],
    });
    try {
      await checkWithoutWebgl(plain, args.pages[0]);
    } finally {
      await plain.close();
    }
  }
  if (failures) {
    console.log(`${failures} checks failed`);
    process.exit(1);
  }
  console.log('all browser checks passed');
}

main().catch((error) => {
  console.log('FAIL ' + (error && error.stack ? error.stack : error));
  process.exit(1);
});
