// The page of qingtong-cli serve on a loopback address (opened by the link with the run's
// token), in headless Chromium.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {assert, startWorld, startServe, launchBrowser, runTest} = require('./harness');
const {pageFlow, screenshotPath} = require('./pageFlow');

runTest('qt-web-', async (runDir, started) => {
  const world = started.world = await startWorld(runDir);
  const serve = started.serve = await startServe(runDir, '127.0.0.1:0');
  const browser = started.browser = await launchBrowser();

  // Without the run's token (another local user, a page of some other site) the page asks for
  // it and the API gives nothing.
  const stranger = await browser.newPage();
  await stranger.goto(serve.url);
  await stranger.waitForSelector('#dlg-login[open]');
  assert.match(await stranger.$eval('#login-hint', (e) => (e.hidden ? '' : e.textContent)), /serve\.token/);
  assert.equal(await stranger.evaluate(async () => (await fetch('api/settings')).status), 401);
  await stranger.close();

  // The link that serve printed opens it, and the token leaves the address bar.
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 600});
  await page.goto(serve.link);
  await page.waitForFunction(() => location.hash === '' && document.querySelectorAll('#rows tr').length > 0);
  assert.equal(await page.evaluate(() => document.getElementById('dlg-login').open), false);
  await pageFlow(page, world, {screenshot: screenshotPath('web-page.png')});

  // The same page on a phone's screen: rows become cards.
  await page.setViewport({width: 390, height: 760, isMobile: true, hasTouch: true});
  await page.waitForFunction(() => getComputedStyle(document.querySelector('thead')).display === 'none'
    && document.querySelectorAll('#rows tr').length === 1);
  const phone = screenshotPath('web-page-phone.png');
  if (phone)
    await page.screenshot({path: phone});

  const exit = await serve.stop('SIGTERM');
  assert.equal(exit.code, 0, serve.output);
  const list = fs.readFileSync(path.join(runDir, 'userList.txt'));
  assert.equal(list.toString('latin1').split('\r\n').length, 2, 'one user left in userList.txt');
  console.log('ok: page on a loopback address');
});
