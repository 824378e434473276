// The page of qingtong-cli serve: the table kept live from the server's event stream, and the
// commands of the window over the HTTP API. No polling: after the first snapshot every change
// arrives on the stream.
'use strict';

const HEADERS = ['序号', '用户昵称', '抖音号', '用户id', '直播状态', '直播房间', '直播源', '下载状态', '文件尺寸',
  '下载线程', '文件路径', '弹幕'];
const CELL_NICKNAME = 1;
const CELL_USER_ID = 3;
const CELL_LIVE = 4;
const CELL_STREAM = 6;
const CELL_DOWNLOAD = 7;
const CELL_SIZE = 8;
const CELL_FILE = 10;
const CELL_COMMENTS = 11;
// The order the cells are shown in: the comment count beside the size, before the file.
const SHOWN_ORDER = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, CELL_COMMENTS, CELL_FILE];
// The states cells 4 and 7 show, as the rows and their cell events name them.
const STATE_LIVE = 'live';
const STATE_DOWNLOADING = 'downloading';
const WARN_STATES = new Set(['uploadFailed', 'failed', 'resourceInvalid', 'cannotDownload', 'threadFailed', 'diskLow', 'diskFull']);
const CONFIRM_STOP = '停止监控后将终止所有正在下载的任务，确认要停止监控？';
const CONFIRM_DELETE = '删除对象后将从配置中移出，确认要删除该对象？';
const NOT_RECORDING = '该对象未在下载状态，无需停止。';

const $ = (id) => document.getElementById(id);
const rowsBody = $('rows');
const rows = new Map();   // row id -> {tr, tds, cells, notifyOnly, recording}
let monitoring = false;
let events = null;

// ---------------------------------------------------------------------------- API

async function api(method, path, body) {
  const init = {method, headers: {'Accept': 'application/json'}, credentials: 'same-origin'};
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  if (response.status === 401) {
    showLogin();
    throw new Error('login');
  }
  let data = {};
  try {
    data = await response.json();
  } catch (e) {
    data = {};
  }
  data.httpStatus = response.status;
  return data;
}

function toast(text) {
  const item = document.createElement('div');
  item.textContent = text;
  $('toast').appendChild(item);
  setTimeout(() => item.remove(), 6000);
}

// ---------------------------------------------------------------------------- the table

function paintCell(entry, index) {
  const td = entry.tds[index];
  const text = entry.cells[index];
  td.textContent = text;
  if (index === CELL_NICKNAME && entry.notifyOnly) {
    const badge = document.createElement('span');
    badge.className = 'badge';
    badge.textContent = '仅通知';
    td.appendChild(badge);
  }
  if (index === CELL_LIVE)
    td.classList.toggle('live', entry.live === STATE_LIVE);
  if (index === CELL_DOWNLOAD) {
    td.classList.toggle('rec', entry.download === STATE_DOWNLOADING);
    td.classList.toggle('warn', WARN_STATES.has(entry.download));
  }
  if (index >= CELL_STREAM && index !== CELL_COMMENTS)
    td.title = text;
  if (index === CELL_COMMENTS)
    td.title = text ? '已记录弹幕 ' + text + ' 条' : '';
  if (index === CELL_SIZE && entry.recording) {
    const figures = figuresText(entry.recording);
    if (figures) {
      // The cell has room for the media time and the bitrate; its tooltip has all.
      const line = document.createElement('span');
      line.className = 'figures';
      line.textContent = shortFiguresText(entry.recording);
      td.appendChild(line);
      td.title = text + '\n' + figures;
    }
  }
}

function clockText(seconds) {
  const s = Math.floor(seconds);
  return twoDigits(Math.floor(s / 3600)) + ':' + twoDigits(Math.floor(s / 60) % 60) + ':' + twoDigits(s % 60);
}

function shortFiguresText(recording) {
  const bitrate = Math.round(recording.bitrateKbps) + ' kbps';
  return typeof recording.mediaSeconds === 'number' ? clockText(recording.mediaSeconds) + ' · ' + bitrate : bitrate;
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

// A recording's figures as the terminal shows them: media recorded, bitrate, media/wall time.
function figuresText(recording) {
  if (typeof recording.bitrateKbps !== 'number')
    return '';
  const bitrate = '码率 ' + Math.round(recording.bitrateKbps) + ' kbps';
  if (typeof recording.mediaSeconds !== 'number')
    return bitrate;
  let text = '媒体时长 ' + clockText(recording.mediaSeconds) + '  ' + bitrate;
  if (recording.speedRatio > 0)
    text += '  媒体/实时 ' + recording.speedRatio.toFixed(2);
  return text;
}

function makeRow(id, cells, notifyOnly, recording, live, download) {
  const tr = document.createElement('tr');
  tr.dataset.id = id;
  const tds = [];
  for (let i = 0; i < HEADERS.length; ++i) {
    const td = document.createElement('td');
    td.dataset.cell = i;
    td.dataset.label = HEADERS[i];
    tds.push(td);
  }
  for (const i of SHOWN_ORDER)
    tr.appendChild(tds[i]);
  const entry = {tr, tds, cells: cells.slice(0, HEADERS.length), notifyOnly: !!notifyOnly, recording: recording || null,
                 live: live || '', download: download || ''};
  while (entry.cells.length < HEADERS.length)
    entry.cells.push('');
  for (let i = 0; i < HEADERS.length; ++i)
    paintCell(entry, i);
  rows.set(String(id), entry);
  return tr;
}

function setNotifyOnly(entry, on) {
  entry.notifyOnly = !!on;
  paintCell(entry, CELL_NICKNAME);
}

function showEmpty() {
  $('empty').hidden = rows.size !== 0;
  $('hint').hidden = rows.size === 0;
}

function loadSnapshot(data) {
  rows.clear();
  const fragment = document.createDocumentFragment();
  for (const row of data.rows)
    fragment.appendChild(makeRow(row.id, row.cells, row.notifyOnly, row.recording, row.live, row.download));
  rowsBody.replaceChildren(fragment);
  showEmpty();
  setStatus(data.status);
  setMonitoring(data.monitoring);
}

function setStatus(text) {
  if (text)
    $('status').textContent = text;
}

function setMonitoring(on) {
  monitoring = !!on;
  $('btn-start').classList.toggle('on', monitoring);
  $('btn-start').disabled = monitoring;
  $('btn-stop').disabled = !monitoring;
}

function onCell(data) {
  const entry = rows.get(String(data.id));
  if (!entry || data.cell < 0 || data.cell >= HEADERS.length)
    return;
  entry.cells[data.cell] = data.text;
  if (data.cell === CELL_LIVE)
    entry.live = data.state || '';
  if (data.cell === CELL_DOWNLOAD)
    entry.download = data.state || '';
  if (data.cell === CELL_SIZE)
    entry.recording = data.recording || null;
  paintCell(entry, data.cell);
  // A recording that ended keeps its size but no longer its live figures.
  if (data.cell === CELL_DOWNLOAD && entry.download !== STATE_DOWNLOADING && entry.recording) {
    entry.recording = null;
    paintCell(entry, CELL_SIZE);
  }
}

function onInsert(data) {
  if (rows.has(String(data.id)))
    return;
  rowsBody.appendChild(makeRow(data.id, [], false));
  showEmpty();
}

function onRemove(data) {
  const entry = rows.get(String(data.id));
  if (!entry)
    return;
  entry.tr.remove();
  rows.delete(String(data.id));
  showEmpty();
}

function onNotifyOnly(data) {
  for (const entry of rows.values()) {
    if (entry.cells[CELL_USER_ID] === data.userId)
      setNotifyOnly(entry, data.on);
  }
}

function connect() {
  if (events)
    events.close();
  events = new EventSource('api/events');
  const handlers = {
    snapshot: loadSnapshot,
    cell: onCell,
    insert: onInsert,
    remove: onRemove,
    status: (d) => setStatus(d.text),
    monitoring: (d) => setMonitoring(d.on),
    notifyOnly: onNotifyOnly,
    notify: (d) => toast(d.text),
  };
  for (const [name, handler] of Object.entries(handlers)) {
    events.addEventListener(name, (e) => {
      let data;
      try {
        data = JSON.parse(e.data);
      } catch (error) {
        return;
      }
      handler(data);
    });
  }
  events.onopen = () => $('link').classList.remove('off');
  events.onerror = () => {
    $('link').classList.add('off');
    // A refused stream (a login needed) is not retried by the browser: ask the server why.
    if (events.readyState === EventSource.CLOSED)
      setTimeout(checkSession, 2000);
  };
}

// ---------------------------------------------------------------------------- row menu

// As the window's pop-up menu: a click on a row opens it, and its items act on that row.
const menu = $('menu');
let menuRow = null;

function closeMenu() {
  menu.hidden = true;
  if (menuRow)
    menuRow.tr.classList.remove('chosen');
  menuRow = null;
}

function openMenu(entry, x, y) {
  closeMenu();
  menuRow = entry;
  entry.tr.classList.add('chosen');
  menu.querySelector('[data-act="notify"]').setAttribute('aria-checked', String(entry.notifyOnly));
  showDanmakuChoice(entry);
  menu.hidden = false;
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  menu.style.left = Math.max(4, Math.min(x, window.innerWidth - width - 4)) + 'px';
  menu.style.top = Math.max(4, Math.min(y, window.innerHeight - height - 4)) + 'px';
}

// The user's own choice of live comments, asked for as the menu opens.
async function showDanmakuChoice(entry) {
  const items = menu.querySelectorAll('[data-act="danmaku"]');
  for (const item of items)
    item.setAttribute('aria-checked', 'false');
  try {
    const result = await api('GET', 'api/users/' + encodeURIComponent(entry.cells[CELL_USER_ID]) + '/danmaku');
    if (menuRow !== entry)
      return;
    for (const item of items)
      item.setAttribute('aria-checked', String(item.dataset.value === result.danmaku));
  } catch (error) {
    // The menu works without the marks.
  }
}

function rowEvent(e) {
  const tr = e.target.closest('tr');
  const entry = tr && rows.get(tr.dataset.id);
  if (!entry)
    return;
  e.preventDefault();
  e.stopPropagation();
  openMenu(entry, e.clientX, e.clientY);
}

rowsBody.addEventListener('click', rowEvent);
rowsBody.addEventListener('contextmenu', rowEvent);
document.addEventListener('click', (e) => {
  if (!menu.contains(e.target))
    closeMenu();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape')
    closeMenu();
});

menu.addEventListener('click', async (e) => {
  const item = e.target.closest('[data-act]');
  const entry = menuRow;
  closeMenu();
  if (!item || !entry)
    return;
  const userId = entry.cells[CELL_USER_ID];
  const act = item.dataset.act;
  try {
    if (act === 'stop') {
      if (entry.download !== STATE_DOWNLOADING) {
        alert(NOT_RECORDING);
        return;
      }
      const result = await api('POST', 'api/recordings/' + encodeURIComponent(userId) + '/stop');
      if (result.httpStatus === 409)
        alert(NOT_RECORDING);
    } else if (act === 'delete') {
      if (!confirm(CONFIRM_DELETE))
        return;
      await api('DELETE', 'api/users/' + encodeURIComponent(userId));
    } else if (act === 'copy') {
      const address = entry.cells[CELL_STREAM];
      if (!address)
        return;
      if (navigator.clipboard && window.isSecureContext)
        await navigator.clipboard.writeText(address);
      toast(address);
    } else if (act === 'notify') {
      await api('PUT', 'api/users/' + encodeURIComponent(userId), {notifyOnly: !entry.notifyOnly});
    } else if (act === 'schedule') {
      await editSchedule(userId);
    } else if (act === 'danmaku') {
      await api('PUT', 'api/users/' + encodeURIComponent(userId) + '/danmaku', {danmaku: item.dataset.value});
    }
  } catch (error) {
    if (error.message !== 'login')
      toast(String(error));
  }
});

// The user's watch hours and longest recording, asked one after the other; the server checks
// both (the same check as the window and the terminal) and says what is wrong.
async function editSchedule(userId) {
  const path = 'api/users/' + encodeURIComponent(userId) + '/schedule';
  const current = await api('GET', path);
  const hours = prompt('检查时段（如 19-2，即 19:00 至次日 02:00；all 为全天）：', current.hours || 'all');
  if (hours === null)
    return;
  const minutes = prompt('每场最长录制分钟数（0 为不限）：', String(current.maxMinutes || 0));
  if (minutes === null)
    return;
  const result = await api('PUT', path, {hours, maxMinutes: minutes});
  toast(result.httpStatus === 200 ? (result.text || '全天检查，录制不限时长') : (result.message || String(result.httpStatus)));
}

// ---------------------------------------------------------------------------- toolbar

$('btn-start').addEventListener('click', async () => {
  const result = await api('POST', 'api/monitor/start');
  if (result.status)
    setStatus(result.status);
  setMonitoring(result.monitoring);
});

$('btn-stop').addEventListener('click', async () => {
  if (!confirm(CONFIRM_STOP))
    return;
  const result = await api('POST', 'api/monitor/stop');
  if (result.status)
    setStatus(result.status);
  setMonitoring(false);
});

$('btn-logout').addEventListener('click', async () => {
  await api('POST', 'api/logout');
  location.reload();
});

// The add window: the batch answers line by line as it goes.
$('btn-add').addEventListener('click', () => $('dlg-add').showModal());

$('add-go').addEventListener('click', async () => {
  const button = $('add-go');
  const lines = $('add-input').value.split('\n');
  button.disabled = true;
  $('add-label').textContent = '正在添加..';
  $('add-status').textContent = '';
  try {
    const response = await fetch('api/users', {
      method: 'POST',
      credentials: 'same-origin',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({lines}),
    });
    if (response.status === 401) {
      showLogin();
      return;
    }
    if (!response.ok) {
      const data = await response.json().catch(() => ({}));
      $('add-status').textContent = data.message || ('HTTP ' + response.status);
      return;
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffered = '';
    for (;;) {
      const {value, done} = await reader.read();
      if (done)
        break;
      buffered += decoder.decode(value, {stream: true});
      let end;
      while ((end = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, end);
        buffered = buffered.slice(end + 1);
        let item;
        try {
          item = JSON.parse(line);
        } catch (e) {
          continue;
        }
        if (item.status) {
          $('add-status').textContent = item.status;
          if (item.status.startsWith('添加完毕'))
            $('add-label').textContent = item.status;
        }
      }
    }
  } finally {
    button.disabled = false;
  }
});

// The settings window: only "保存并关闭" saves; closing it keeps the old settings.
$('btn-settings').addEventListener('click', async () => {
  $('set-status').textContent = '';
  const s = await api('GET', 'api/settings');
  $('set-folder').value = s.downloadFolder || '';
  $('set-per-author').checked = !!s.perAuthorFolders;
  $('set-min-free').value = s.minFreeMegabytes;
  $('set-webhooks').value = (s.webhooks || []).join('\n');
  $('set-desktop').checked = !!s.desktopNotifications;
  const post = s.post || {};
  $('set-file-name').value = post.fileName || '';
  $('set-file-name-example').textContent = s.fileNameExample || '';
  $('set-container').value = post.container || 'flv';
  $('set-command').value = post.command || '';
  $('set-when').value = post.when || 'file';
  $('set-delete-after').checked = post.deleteAfter === '真';
  $('dlg-settings').showModal();
});

// The name the template gives a recording made now, as it is typed.
let exampleAsked = 0;
$('set-file-name').addEventListener('input', async () => {
  const asked = ++exampleAsked;
  const result = await api('GET', 'api/fileNameExample?template=' + encodeURIComponent($('set-file-name').value));
  if (asked === exampleAsked)
    $('set-file-name-example').textContent = result.example || ('无法使用：' + (result.error || ''));
});

function settingsFromForm() {
  return {
    downloadFolder: $('set-folder').value,
    perAuthorFolders: $('set-per-author').checked,
    minFreeMegabytes: Number($('set-min-free').value || 0),
    webhooks: $('set-webhooks').value.split('\n').map((s) => s.trim()).filter((s) => s),
    desktopNotifications: $('set-desktop').checked,
    post: {
      fileName: $('set-file-name').value,
      container: $('set-container').value,
      command: $('set-command').value,
      when: $('set-when').value,
      deleteAfter: $('set-delete-after').checked ? '真' : '假',
    },
  };
}

$('set-save').addEventListener('click', async () => {
  const result = await api('PUT', 'api/settings', settingsFromForm());
  if (result.httpStatus === 200)
    $('dlg-settings').close();
  else
    $('set-status').textContent = result.message || ('HTTP ' + result.httpStatus);
});

$('set-test').addEventListener('click', async () => {
  $('set-status').textContent = '正在发送..';
  const result = await api('POST', 'api/notify/test');
  const lines = (result.results || []).map((r) => r.url + '：' + (r.delivered ? '已送达' : '失败（' + r.error + '）'));
  $('set-status').textContent = lines.length ? lines.join('\n') : '没有设置通知网址（已保存的设置）。';
});

// ---------------------------------------------------------------------------- login

function showLogin() {
  if (events) {
    events.close();
    events = null;
  }
  const dialog = $('dlg-login');
  if (!dialog.open)
    dialog.showModal();
  $('login-password').focus();
}

$('dlg-login').addEventListener('cancel', (e) => e.preventDefault());

$('login-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  $('login-error').textContent = '';
  const result = await login($('login-password').value);
  if (result.ok) {
    $('login-password').value = '';
    $('dlg-login').close();
    $('btn-logout').hidden = !$('login-hint').hidden;
    connect();
  } else {
    $('login-error').textContent = result.message;
  }
});

async function login(secret) {
  const response = await fetch('api/login', {
    method: 'POST',
    credentials: 'same-origin',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({password: secret}),
  });
  const data = await response.json().catch(() => ({}));
  return {ok: response.ok, message: data.message || ('HTTP ' + response.status)};
}

async function checkSession() {
  try {
    // The link that serve prints on loopback carries the run's access token after "#token=":
    // it becomes a session, and leaves the address bar (and the history) at once.
    const token = new URLSearchParams(location.hash.slice(1)).get('token');
    if (token) {
      history.replaceState(null, '', location.pathname + location.search);
      await login(token);
    }
    const session = await (await fetch('api/session', {credentials: 'same-origin'})).json();
    $('btn-logout').hidden = !session.required || !!session.token;
    $('login-label').textContent = session.token ? '访问令牌' : '请输入密码';
    $('login-hint').hidden = !session.token;
    if (session.loggedIn)
      connect();
    else
      showLogin();
  } catch (e) {
    setTimeout(checkSession, 3000);
  }
}

checkSession();
