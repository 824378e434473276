// Time to the first full table in the browser: the page of qingtong-cli serve over a table of
// ROWS users (bench_server serve ROWS), next to the same rows as one static HTML table served
// by node (the peer: what the browser needs for the table alone, no script, no event stream).
// Both load in turn in Debian's Chromium, RUNS times each; times are from the start of the
// navigation to the table being in the document and laid out.
//   node page.js BENCH_SERVER ROWS RUNS
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const puppeteer = require(path.join(__dirname, '../../tests/web/node_modules/puppeteer-core'));

async function main() {
  const [binary, rowsText, runsText] = process.argv.slice(2);
  const rows = Number(rowsText || 10000);
  const runs = Number(runsText || 5);
  const server = childProcess.spawn(binary, ['serve', String(rows)], {stdio: ['pipe', 'pipe', 'inherit']});
  const port = await new Promise((resolve) => server.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  const base = `http://127.0.0.1:${port}/`;

  // The peer page: the same rows as a static table with the page's own style sheet.
  const table = await (await fetch(base + 'api/users')).json();
  const css = await (await fetch(base + 'app.css')).text();
  const escape = (s) => s.replace(/[&<>"]/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c]));
  const staticHtml = '<!doctype html><meta charset="utf-8"><style>' + css + '</style><table><tbody id="rows">'
    + table.rows.map((r) => '<tr>' + r.cells.map((c) => '<td>' + escape(c) + '</td>').join('') + '</tr>').join('')
    + '</tbody></table>';
  const peer = http.createServer((req, res) => {
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    res.end(staticHtml);
  });
  await new Promise((resolve) => peer.listen(0, '127.0.0.1', resolve));
  const peerUrl = `http://127.0.0.1:${peer.address().port}/`;

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qt-bench-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.QINGTONG_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-gpu', `--user-data-dir=${profile}`],
  });
  const measure = async (url) => {
    const page = await browser.newPage();
    await page.setCacheEnabled(false);
    await page.setViewport({width: 1280, height: 800});
    await page.goto(url, {waitUntil: 'domcontentloaded'});
    const handle = await page.waitForFunction((n) => {
      if (document.querySelectorAll('#rows tr').length !== n)
        return false;
      void document.body.offsetHeight;   // layout
      return performance.now();
    }, {polling: 'mutation', timeout: 60000}, rows);
    const ms = await handle.jsonValue();
    await page.close();
    return ms;
  };
  const ours = [];
  const theirs = [];
  await measure(base);   // warm-up of the browser itself
  for (let i = 0; i < runs; ++i) {
    ours.push(await measure(base));
    theirs.push(await measure(peerUrl));
  }
  await browser.close();
  fs.rmSync(profile, {recursive: true, force: true});
  peer.close();
  server.stdin.end();

  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const fmt = (a) => a.map((x) => x.toFixed(0)).join(' ');
  console.log(`${rows} rows, ${runs} runs each, ms from navigation start to the full table laid out`);
  console.log(`qingtong page (event stream snapshot): ${fmt(ours)}  median ${median(ours).toFixed(0)}`);
  console.log(`static HTML table (peer):              ${fmt(theirs)}  median ${median(theirs).toFixed(0)}`);
  console.log(`ratio of medians: ${(median(ours) / median(theirs)).toFixed(2)}`);
  console.log(`snapshot size: ${JSON.stringify(table.rows).length} bytes of JSON; static page ${staticHtml.length} bytes`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
