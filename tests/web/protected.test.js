// The page and the API of qingtong-cli serve on an address that is not loopback (10.77.0.1 in
// a network namespace of its own, see run-node.sh), where a password is required.
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {assert, paths, startWorld, startServe, launchBrowser, Child, runTest} = require('./harness');
const {pageFlow} = require('./pageFlow');

const ADDRESS = '10.77.0.1';
const PASSWORD = '青桐 s3cret';

async function call(url, method, options = {}) {
  const response = await fetch(url, {method, headers: options.headers || {}, body: options.body, redirect: 'manual'});
  // The event stream would never end: its status is all that is wanted.
  if (response.body)
    await response.body.cancel().catch(() => {});
  return response.status;
}

runTest('qt-web-pw-', async (runDir, started) => {
  const addresses = Object.values(require('node:os').networkInterfaces()).flat().map((a) => a.address);
  if (!addresses.includes(ADDRESS))
    throw new Error('not inside the test network namespace (run through run-node.sh --netns)');
  const world = started.world = await startWorld(runDir);

  // Without a password the server does not start on such an address.
  const refused = new Child('serve', paths.cli, ['--dir', runDir, 'serve', '--listen', `${ADDRESS}:0`]);
  const end = await refused.done;
  assert.equal(end.code, 1, refused.output);
  assert.match(refused.output, /settings --password/);

  // The password is stored as a salted hash only.
  const set = childProcess.spawnSync(paths.cli, ['--dir', runDir, 'settings', '--password'],
    {input: PASSWORD + '\n', encoding: 'utf8'});
  assert.equal(set.status, 0, set.stderr);
  const ini = fs.readFileSync(path.join(runDir, 'Config.ini'), 'latin1');
  assert.match(ini, /password=pbkdf2-sha256\$\d+\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+/);
  assert.ok(!ini.includes('s3cret'));

  const serve = started.serve = await startServe(runDir, `${ADDRESS}:0`);
  assert.ok(serve.url.startsWith(`http://${ADDRESS}:`), serve.url);
  const api = (p) => serve.url + p.replace(/^\//, '');

  // Without the password every API call is refused, and nothing changes.
  const json = {'Content-Type': 'application/json'};
  const calls = [
    ['GET', '/api/users'],
    ['POST', '/api/users', {headers: json, body: JSON.stringify({lines: [world.shortLink]})}],
    ['DELETE', '/api/users/3456789012345678901'],
    ['PUT', '/api/users/3456789012345678901', {headers: json, body: '{"notifyOnly":true}'}],
    ['POST', '/api/monitor/start'],
    ['POST', '/api/monitor/stop'],
    ['POST', '/api/recordings/3456789012345678901/stop'],
    ['GET', '/api/settings'],
    ['PUT', '/api/settings', {headers: json, body: '{"minFreeMegabytes":1}'}],
    ['POST', '/api/notify/test'],
    ['GET', '/api/events'],
    ['POST', '/api/logout'],
  ];
  // No credentials, or a session that does not exist: refused everywhere.
  for (const headers of [{}, {Cookie: 'qingtong_session=' + 'a'.repeat(64)}]) {
    for (const [method, p, options = {}] of calls) {
      const status = await call(api(p), method, {...options, headers: {...(options.headers || {}), ...headers}});
      assert.equal(status, 401, `${method} ${p} with ${JSON.stringify(headers)}`);
    }
  }
  // A wrong password, by Basic or as a bearer token: refused too (a few calls each, well
  // below the count of wrong passwords that locks an address out).
  const wrong = [
    {Authorization: 'Basic ' + Buffer.from('admin:wrong').toString('base64')},
    {Authorization: 'Bearer wrong'},
  ];
  for (const headers of wrong) {
    for (const [method, p, options = {}] of calls.slice(0, 4)) {
      const status = await call(api(p), method, {...options, headers: {...(options.headers || {}), ...headers}});
      assert.equal(status, 401, `${method} ${p} with ${JSON.stringify(headers)}`);
    }
  }
  const list = fs.readFileSync(path.join(runDir, 'userList.txt'));
  assert.equal(list.toString('latin1').split('\r\n').length, 2, 'the list is unchanged');

  // With it, scripts come in by Basic or bearer.
  const basic = {Authorization: 'Basic ' + Buffer.from('any:' + PASSWORD).toString('base64')};
  assert.equal(await call(api('/api/users'), 'GET', {headers: basic}), 200);
  // A bearer token goes on the wire as UTF-8 bytes, as curl sends it; fetch takes only Latin-1
  // header texts, so the bytes are handed over as such.
  const bearer = 'Bearer ' + Buffer.from(PASSWORD, 'utf8').toString('latin1');
  const status = await new Promise((resolve, reject) => {
    require('node:http').get(api('/api/settings'), {headers: {Authorization: bearer}}, (response) => {
      response.resume();
      resolve(response.statusCode);
    }).on('error', reject);
  });
  assert.equal(status, 200);

  // The page asks for the password, refuses a wrong one and then works as ever.
  const browser = started.browser = await launchBrowser();
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 600});
  await page.goto(serve.url);
  await page.waitForSelector('#dlg-login[open]');
  await page.type('#login-password', 'wrong');
  await page.click('#login-go');
  await page.waitForFunction(() => document.getElementById('login-error').textContent === '密码错误');
  await page.$eval('#login-password', (e) => { e.value = ''; });
  await page.type('#login-password', PASSWORD);
  await page.click('#login-go');
  await page.waitForFunction(() => !document.getElementById('dlg-login').open);
  assert.equal(await page.evaluate(() => document.cookie), '', 'the session cookie is HttpOnly');
  const cookies = await page.cookies();
  const session = cookies.find((c) => c.name === 'qingtong_session');
  assert.ok(session && session.httpOnly && session.sameSite === 'Strict', JSON.stringify(cookies));
  await pageFlow(page, world);

  const exit = await serve.stop('SIGTERM');
  assert.equal(exit.code, 0, serve.output);
  console.log('ok: page and API behind the password on a non-loopback address');
});
