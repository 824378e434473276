// The walk through the page that both the open and the password-protected server must pass:
// the table loads, a share link added through the add box shows its row, monitoring shows
// 正在直播 / 正在下载 and a growing size without a reload, stopping one recording shows 下载终止,
// removing a row removes it, and stopping monitoring asks first.
'use strict';

const path = require('node:path');
const {assert, paths, waitFor, tableOf, rowIdOf} = require('./harness');

async function pageFlow(page, world, options = {}) {
  // The table as loaded.
  const quietId = await rowIdOf(page, '安静的人');
  let table = await tableOf(page);
  assert.equal(Object.keys(table).length, 1);
  assert.deepEqual(table[quietId].slice(0, 4), ['1', '安静的人', '98765', '3456789012345678901']);
  assert.match(await page.$eval('#status', (e) => e.textContent), /^当前状态 -> /);

  // Everything after this point happens without a reload: the marker would be gone.
  await page.evaluate(() => { window.__sameDocument = true; });

  // The add box, as the add window: one share link, one row.
  await page.click('#btn-add');
  await page.type('#add-input', world.shortLink);
  await page.click('#add-go');
  await page.waitForFunction(() => document.getElementById('add-status').textContent === '添加完毕 -> 成功：1   失败：0');
  await page.keyboard.press('Escape');
  const liveId = await rowIdOf(page, '青桐主播');
  table = await tableOf(page);
  assert.deepEqual(table[liveId].slice(0, 4), ['2', '青桐主播', 'qingtong.tv', '58712345678']);

  // Each text that cell 7 of the live row shows, however briefly.
  await page.evaluate((id) => {
    window.__seen = [];
    const td = document.querySelector(`#rows tr[data-id="${id}"] td[data-cell="7"]`);
    new MutationObserver(() => window.__seen.push(td.textContent)).observe(td, {childList: true, characterData: true, subtree: true});
  }, liveId);

  // Monitoring: live, recording, and a size that grows.
  await page.click('#btn-start');
  await page.waitForFunction(() => document.getElementById('status').textContent === '当前状态 -> 监控任务进行中..');
  const cellOf = (id, c) => page.$eval(`#rows tr[data-id="${id}"] td[data-cell="${c}"]`, (e) => e.textContent);
  await waitFor('正在直播', async () => (await cellOf(liveId, 4)) === '正在直播');
  await waitFor('正在下载', async () => (await cellOf(liveId, 7)) === '正在下载');
  assert.equal(await cellOf(quietId, 4), '还未开播');
  // The marks follow the states the rows carry: live, recording, neither.
  const classesOf = (id, c) => page.$eval(`#rows tr[data-id="${id}"] td[data-cell="${c}"]`, (e) => [...e.classList].sort());
  assert.deepEqual(await classesOf(liveId, 4), ['live']);
  assert.deepEqual(await classesOf(liveId, 7), ['rec']);
  assert.deepEqual(await classesOf(quietId, 4), []);
  // The size cell: the size as its first text, the recording's figures on a line below.
  const sizeOf = (id) => page.$eval(`#rows tr[data-id="${id}"] td[data-cell="8"]`, (e) => e.firstChild ? e.firstChild.textContent : '');
  const sizes = [];
  await waitFor('a growing size', async () => {
    const size = await sizeOf(liveId);
    if (size !== '0 kb' && size !== '' && sizes[sizes.length - 1] !== size)
      sizes.push(size);
    return sizes.length >= 2;
  }, 20000);
  const bytes = (text) => {
    const m = text.match(/^([\d.]+) (B|KB|MB|GB)$/);
    assert.ok(m, `a size text: ${text}`);
    return Number(m[1]) * {B: 1, KB: 1024, MB: 1024 * 1024, GB: 1024 ** 3}[m[2]];
  };
  assert.ok(bytes(sizes[1]) > bytes(sizes[0]), `sizes grow: ${sizes}`);
  // Below the size, the media recorded and the bitrate; all the figures in its tooltip.
  const figures = await page.$eval(`#rows tr[data-id="${liveId}"] td[data-cell="8"]`,
    (e) => [e.querySelector('.figures').textContent, e.title]);
  assert.match(figures[0], /^\d\d:\d\d:\d\d · \d+ kbps$/);
  assert.match(figures[1], /\n媒体时长 \d\d:\d\d:\d\d  码率 \d+ kbps/);
  assert.match(await cellOf(liveId, 10), /青桐主播_\d{12}\.flv$/);

  if (options.screenshot) {
    await page.screenshot({path: options.screenshot});
    console.log(`screenshot: ${options.screenshot}`);
  }

  // Stop one recording, from the row's menu.
  await menuItem(page, liveId, 'stop');
  await page.waitForFunction(() => window.__seen.includes('下载终止'), {timeout: 15000});
  // An ended recording keeps its size and loses its live figures.
  await page.waitForFunction((id) => !document.querySelector(`#rows tr[data-id="${id}"] td[data-cell="8"] .figures`), {}, liveId);

  // Mark the quiet user "notify only": the table says so.
  await menuItem(page, quietId, 'notify');
  await page.waitForFunction((id) => !!document.querySelector(`#rows tr[data-id="${id}"] td[data-cell="1"] .badge`), {}, quietId);

  // Remove the quiet row, after the window's question.
  const questions = [];
  const answer = async (dialog) => {
    questions.push(dialog.message());
    await dialog.accept();
  };
  page.on('dialog', answer);
  await menuItem(page, quietId, 'delete');
  await page.waitForFunction((id) => !document.querySelector(`#rows tr[data-id="${id}"]`), {}, quietId);
  assert.equal(await cellOf(liveId, 0), '1');   // renumbered

  // Stop monitoring, after its question.
  await page.click('#btn-stop');
  await page.waitForFunction(() => document.getElementById('status').textContent === '当前状态 -> 监控任务被停止。');
  page.off('dialog', answer);
  assert.deepEqual(questions, ['删除对象后将从配置中移出，确认要删除该对象？', '停止监控后将终止所有正在下载的任务，确认要停止监控？']);
  await waitFor('下载终止 after the stop', async () => (await cellOf(liveId, 7)) === '下载终止');

  assert.equal(await page.evaluate(() => window.__sameDocument), true);
  return {liveId};
}

// Opens a row's menu with a click on the row and picks one of its items.
async function menuItem(page, rowId, act) {
  await page.click(`#rows tr[data-id="${rowId}"] td[data-cell="1"]`);
  await page.waitForSelector('#menu:not([hidden])');
  await page.click(`#menu [data-act="${act}"]`);
}

function screenshotPath(name) {
  return paths.screenshots ? path.join(paths.screenshots, name) : '';
}

module.exports = {pageFlow, screenshotPath};
