// Helpers for driving qingtong-cli serve and its page: temporary run directories, the fake
// service and serve as child processes, and Debian's Chromium through puppeteer-core.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SKIP = 77;   // ctest's code for a test that can not run here

const paths = {
  cli: process.env.QINGTONG_CLI,
  fakeService: process.env.QINGTONG_FAKE_SERVICE,
  chromium: process.env.QINGTONG_CHROMIUM || '/usr/bin/chromium',
  screenshots: process.env.QINGTONG_SCREENSHOTS || '',
};

function requireTools() {
  for (const [name, file] of Object.entries({cli: paths.cli, fakeService: paths.fakeService})) {
    if (!file || !fs.existsSync(file)) {
      console.error(`missing ${name}: ${file}`);
      process.exit(2);
    }
  }
  if (!fs.existsSync(paths.chromium)) {
    console.error(`no Chromium at ${paths.chromium} (scripts/install-deps.sh installs it): skipped`);
    process.exit(SKIP);
  }
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, predicate, timeoutMs = 15000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value)
      return value;
    if (Date.now() > end)
      throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// A child process whose output is collected; waitForLine finds a line matching a pattern.
class Child {
  constructor(name, file, args, options = {}) {
    this.name = name;
    this.output = '';
    this.exited = null;
    this.process = childProcess.spawn(file, args, {stdio: ['pipe', 'pipe', 'pipe'], ...options});
    const collect = (chunk) => {
      this.output += chunk.toString('utf8');
    };
    this.process.stdout.on('data', collect);
    this.process.stderr.on('data', collect);
    this.done = new Promise((resolve) => this.process.on('exit', (code, signal) => {
      this.exited = {code, signal};
      resolve(this.exited);
    }));
  }

  async waitForLine(pattern, timeoutMs = 15000) {
    return waitFor(`${this.name}: ${pattern}`, () => {
      if (this.exited)
        throw new Error(`${this.name} ended early (${JSON.stringify(this.exited)}):\n${this.output}`);
      return this.output.match(pattern);
    }, timeoutMs);
  }

  async stop(signal = 'SIGTERM', timeoutMs = 15000) {
    if (!this.exited)
      this.process.kill(signal);
    const timer = setTimeout(() => this.process.kill('SIGKILL'), timeoutMs);
    const result = await this.done;
    clearTimeout(timer);
    return result;
  }
}

// A world for the page: a run directory with a list, the fake service serving it (one live
// user with an endless FLV stream, reached by a short link; one user who is offline).
async function startWorld(runDir) {
  const scenario = path.join(runDir, 'world.scenario');
  fs.writeFileSync(scenario, [
    'user MS4wLjABAAAAlive-Anchor_01 58712345678 "青桐主播" qingtong.tv 1024 live 7312345678901234567',
    'user MS4wLjABAAAAquiet-User_02 3456789012345678901 "安静的人" - 98765 offline 7300000000000000002',
    'shortlink kP9xQ2mZr7L user MS4wLjABAAAAlive-Anchor_01',
    'sharecode aB3dE5fG7hJ user MS4wLjABAAAAquiet-User_02',
    'stream 7312345678901234567 flv',
    '',
  ].join('\n'));
  // The list starts with the quiet user, added the way a person would (userList.txt is GBK).
  const fake = new Child('fake-service', paths.fakeService, ['--run-dir', runDir, '--quiet', scenario]);
  const match = await fake.waitForLine(/serving on https:\/\/127\.0\.0\.1:(\d+)/);
  const port = Number(match[1]);
  const add = childProcess.spawnSync(paths.cli, ['--dir', runDir, 'add', '##aB3dE5fG7hJ##'], {encoding: 'utf8'});
  if (add.status !== 0)
    throw new Error(`qingtong-cli add: ${add.status}\n${add.stdout}${add.stderr}`);
  return {fake, port, shortLink: `https://127.0.0.1:${port}/kP9xQ2mZr7L/`};
}

async function startServe(runDir, listen, extra = []) {
  const serve = new Child('serve', paths.cli,
    ['--dir', runDir, '--verbose', 'serve', '--listen', listen, '--idle', '--row-pause-ms', '50', '--sweep-pause-ms', '500',
      ...extra]);
  const match = await serve.waitForLine(/serving (http:\/\/\S+\/)/);
  serve.url = match[1];
  // On loopback serve also prints the link that carries the run's access token.
  if (listen.startsWith('127.'))
    serve.link = (await serve.waitForLine(/open (http:\/\/\S+)/))[1];
  return serve;
}

async function launchBrowser() {
  const puppeteer = require('puppeteer-core');
  const profile = tempDir('qt-chromium-');
  const browser = await puppeteer.launch({
    executablePath: paths.chromium,
    headless: true,
    args: [
      '--no-sandbox',   // Chromium's sandbox refuses to run as root
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-gpu',
      `--user-data-dir=${profile}`,
    ],
  });
  browser.profile = profile;
  return browser;
}

async function closeBrowser(browser) {
  if (!browser)
    return;
  await browser.close().catch(() => {});
  fs.rmSync(browser.profile, {recursive: true, force: true});
}

// The texts of the table as the page shows them: {id: [cells]}.
async function tableOf(page) {
  return page.evaluate(() => {
    const out = {};
    for (const tr of document.querySelectorAll('#rows tr')) {
      out[tr.dataset.id] = [...tr.querySelectorAll('td[data-cell]')].map((td) => td.textContent);
    }
    return out;
  });
}

async function rowIdOf(page, nickname) {
  return waitFor(`a row of ${nickname}`, async () => {
    const table = await tableOf(page);
    return Object.keys(table).find((id) => table[id][1] === nickname);
  });
}

// Runs one browser test in a run directory of its own: body(runDir, started) fills `started`
// with what it starts (world, serve, browser), and all of it is ended and removed afterwards.
// The process exits 1 when the body throws.
function runTest(prefix, body) {
  const started = {world: null, serve: null, browser: null};
  const run = async () => {
    requireTools();
    const runDir = tempDir(prefix);
    try {
      await body(runDir, started);
    } finally {
      await closeBrowser(started.browser);
      if (started.serve)
        await started.serve.stop('SIGKILL');
      if (started.world)
        await started.world.fake.stop();
      fs.rmSync(runDir, {recursive: true, force: true});
    }
  };
  run().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = {
  assert, paths, SKIP, requireTools, tempDir, sleep, waitFor, Child, startWorld, startServe, launchBrowser,
  closeBrowser, tableOf, rowIdOf, runTest,
};
