// The site page's script: reads /api/status and /api/history, follows
// /api/events, and draws the level, the stations, the plan and the chart.
// Own SVG code, no library: two small pictures need no more than this.
'use strict';

(() => {
  const T = JSON.parse(document.getElementById('texts').textContent);
  const lang = document.documentElement.lang || 'en';
  const SVG = 'http://www.w3.org/2000/svg';
  const STALE_MS = 30000;     // nothing heard for this long: the data is stale
  const STALE_VALUE_S = 60;   // a station's readings older than this are marked
  const FLASH_WINDOW_MIN = 30;
  const $ = (id) => document.getElementById(id);

  // A text in the page's language, %1, %2 ... filled.
  const t = (key, ...args) =>
    (T[key] !== undefined ? T[key] : key).replace(/%(\d)/g, (m, i) => (args[i - 1] !== undefined ? String(args[i - 1]) : m));
  const now = () => performance.now();
  const num = (v, digits = 1) =>
    Number(v).toLocaleString(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits });
  const clock = (ms) => new Date(ms).toLocaleTimeString(lang, { hour: '2-digit', minute: '2-digit' });
  const clockS = (ms) => new Date(ms).toLocaleTimeString(lang, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  const point = (deg) => t('point' + (Math.round((((deg % 360) + 360) % 360) / 45) % 8));
  const levelWord = (level) => t('level' + Math.max(0, Math.min(2, level | 0)));
  const SYMBOLS = ['✓', '!', '‼'];
  const CLASSES = ['level-clear', 'level-watch', 'level-warning'];

  let status = null;      // the last /api/status body
  let history = null;     // the last /api/history body
  let heardAt = null;     // now() when the last status came
  let heardWall = 0;      // and the wall clock then, to show
  let historyAt = -Infinity;
  let source = null;
  let lost = false;      // the event stream broke; the browser reconnects
  let statusSerial = 0;   // counts the statuses taken

  function el(parent, name, attrs = {}, text = null) {
    const node = parent.namespaceURI === SVG || name === 'svg'
      ? document.createElementNS(SVG, name) : document.createElement(name);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
    if (text !== null) node.textContent = text;
    parent.appendChild(node);
    return node;
  }
  // Sets a text only when it changes, so the live region speaks only then.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }
  function ago(seconds) {
    const s = Math.max(0, Math.round(seconds));
    if (s < 120) return t('secondsAgo', s);
    if (s < 7200) return t('minutesAgo', Math.floor(s / 60));
    return t('hoursAgo', Math.floor(s / 3600));
  }

  // ---- the level ----
  function renderLevel() {
    const box = $('level');
    const stale = heardAt === null || now() - heardAt > STALE_MS;
    const site = status && status.site;
    let cls = 'level-unknown', symbol = '?', word = t('levelUnknown'), reason = '', clears = '', staleText = '';
    if (!site) {
      reason = heardAt === null && source && source.readyState !== EventSource.OPEN ? t('connecting') : t('waiting');
    } else if (stale) {
      // A fixed text while stale: the live region speaks it once, not every second.
      staleText = t('stale', clockS(heardWall));
    } else {
      const level = Math.max(0, Math.min(2, site.level | 0));
      cls = CLASSES[level];
      symbol = SYMBOLS[level];
      word = levelWord(level);
      reason = [site.reason || '', site.since ? t('since', clock(site.since)) : '', lost ? t('reconnecting') : '']
        .filter(Boolean).join(' · ');
      if (level > 0) {
        if (site.clearsIn === null || site.clearsIn === undefined) clears = t('holding');
        else if (site.clearsIn < 60) clears = t('clearsSoon');
        else clears = t('clearsIn', Math.ceil(site.clearsIn / 60));
      }
    }
    if (!box.classList.contains(cls)) {
      box.classList.remove('level-unknown', ...CLASSES);
      box.classList.add(cls);
    }
    setText($('level-symbol'), symbol);
    setText($('level-word'), word);
    setText($('level-reason'), reason);
    setText($('level-clears'), clears);
    setText($('level-stale'), staleText);
    $('level-stale').hidden = staleText === '';
    return stale;
  }

  // ---- the facts line: storm, counts ----
  function renderFacts(stale) {
    const site = status && status.site;
    if (!site) return;
    const storm = site.storm;
    let text = t('noStorm');
    if (storm) {
      const parts = [t('storm', num(storm.distanceKm), point(storm.bearingDeg), Math.round(storm.bearingDeg))];
      if (storm.motion === 'coming' && storm.speedKmh) parts.push(t('comingAt', Math.round(storm.speedKmh)));
      else if (storm.motion) parts.push(t(storm.motion));
      if (storm.arrivalMin !== null && storm.arrivalMin !== undefined) parts.push(t('arrival', Math.round(storm.arrivalMin)));
      text = parts.join(', ') + '.';
    }
    setText($('storm'), (stale ? '⚠ ' : '') + text);
    const stations = status.stations || [];
    const flashes = site.flashes10min | 0;
    setText($('counts'), [t('online', site.stationsOnline | 0, stations.length), t('inWarning', site.stationsInWarning | 0),
      flashes === 1 ? t('flash10') : t('flashes10', flashes)].join(' · '));
    $('blind').hidden = !site.blind;
    setText($('updated'), site.time ? t('updated', clockS(site.time)) : '');
    if (site.site) setText($('site-name'), site.site + ' · ' + t('title'));
  }

  // ---- the stations ----
  function fieldCell(td, value, old) {
    if (value === null || value === undefined) {
      td.textContent = '—';
      td.setAttribute('aria-label', t('noValue'));
      return;
    }
    // One box for the value and its mark, so they wrap together on a phone.
    const box = el(td, 'span', { class: 'value' });
    el(box, 'span', { class: 'nowrap' }, num(value) + ' kV/m');
    if (old) el(box, 'span', { class: 'stale-value' }, t('staleValue'));
  }
  // A station's readings' age now, and whether they count as stale.
  function ageOf(s, stale) {
    const since = heardAt === null ? 0 : (now() - heardAt) / 1000;
    const age = s.ageS === null || s.ageS === undefined ? null : s.ageS + since;
    return { age, old: stale || s.status !== 'online' || age === null || age > STALE_VALUE_S };
  }
  // The table is rebuilt only when what it says changes, not every second:
  // a screen reader's place in it stays; the ages are updated in place.
  let drawnKey = '';
  let ageCells = [];
  function renderStations(stale) {
    const stations = (status && status.stations) || [];
    const key = statusSerial + ':' + stations.map((s) => (ageOf(s, stale).old ? 1 : 0)).join('');
    if (key === drawnKey) {
      for (const { node, s } of ageCells) setText(node, ago(ageOf(s, stale).age));
      return;
    }
    drawnKey = key;
    ageCells = [];
    const body = $('stations').tBodies[0];
    const labels = [...$('stations').tHead.rows[0].cells].map((c) => c.textContent);
    const rows = document.createDocumentFragment();
    for (const s of stations) {
      const online = s.status === 'online';
      const { age, old } = ageOf(s, stale);
      const tr = el(rows, 'tr', online ? { role: 'row' } : { role: 'row', class: 'offline' });
      const cells = labels.map((label, i) =>
        el(tr, i === 0 ? 'th' : 'td', { 'data-label': label, role: i === 0 ? 'rowheader' : 'cell' }));
      cells[0].setAttribute('scope', 'row');
      cells[0].textContent = s.name;
      const key = 'status' + String(s.status || 'neverHeard').replace(/^./, (c) => c.toUpperCase());
      const link = s.link ? 'link' + s.link.replace(/^./, (c) => c.toUpperCase()) : 'linkNone';
      cells[1].textContent = t(key) + ', ' + t(link);
      const known = !stale && online && s.level !== null && s.level !== undefined;
      el(cells[2], 'span', { class: 'badge ' + (known ? 'badge-' + Math.min(2, s.level | 0) : 'badge-none') },
        known ? SYMBOLS[Math.min(2, s.level | 0)] + ' ' + levelWord(s.level) : '? ' + t('levelUnknown'));
      cells[3].className = cells[4].className = 'num';
      fieldCell(cells[3], s.negativeField, old);
      fieldCell(cells[4], s.positiveField, old);
      if (age === null) cells[5].textContent = '—';
      else ageCells.push({ s, node: old ? el(cells[5], 'span', { class: 'stale-value stale-age' }, ago(age)) : cells[5] });
      if (age !== null && !old) cells[5].textContent = ago(age);
      const alarms = s.alarms || [];
      if (alarms.length === 0) cells[6].textContent = t('noAlarms');
      const list = alarms.length ? el(cells[6], 'span', { class: 'alarms' }) : null;
      for (const kind of alarms) el(list, 'span', { class: 'alarm' }, T['alarm.' + kind] || kind);
    }
    body.replaceChildren(rows);
  }

  // ---- the plan ----
  // Kilometres east and north of (lat0, lon0).
  function projector(lat0, lon0) {
    const kx = 111.32 * Math.cos((lat0 * Math.PI) / 180), ky = 110.57;
    return (lat, lon) => [(lon - lon0) * kx, (lat - lat0) * ky];
  }
  function renderPlan() {
    const svg = $('plan');
    svg.replaceChildren();
    const site = (status && status.site) || {};
    const stations = ((status && status.stations) || []).filter((s) => Number.isFinite(s.latitude) && Number.isFinite(s.longitude));
    const radius = Number(site.radiusKm) > 0 ? Number(site.radiusKm) : 10;
    const lat0 = stations.length ? stations.reduce((a, s) => a + s.latitude, 0) / stations.length : 0;
    const lon0 = stations.length ? stations.reduce((a, s) => a + s.longitude, 0) / stations.length : 0;
    const km = projector(lat0, lon0);
    const scale = 100 / (2 * radius);  // the outer ring at 100 units
    const at = (x, y) => [x * scale, -y * scale];
    el(svg, 'line', { class: 'cross', x1: -105, y1: 0, x2: 105, y2: 0 });
    el(svg, 'line', { class: 'cross', x1: 0, y1: -105, x2: 0, y2: 105 });
    el(svg, 'circle', { class: 'ring', cx: 0, cy: 0, r: 100 });
    el(svg, 'circle', { class: 'ring ring-target', cx: 0, cy: 0, r: 50 });
    el(svg, 'text', { class: 'ring-label', x: 2, y: 48 }, num(radius, 0) + ' km');
    el(svg, 'text', { class: 'ring-label', x: 2, y: 98 }, num(2 * radius, 0) + ' km');
    el(svg, 'text', { class: 'axis-label', x: 3, y: -101 }, t('point0').charAt(0).toUpperCase());

    const siteTime = site.time || Date.now();
    const recent = [];
    for (const f of (status && status.flashes) || []) {
      const ageMin = (siteTime - f.time) / 60000;
      if (!(ageMin >= -1 && ageMin <= FLASH_WINDOW_MIN) || !Number.isFinite(f.latitude)) continue;
      const [x, y] = km(f.latitude, f.longitude);
      recent.push({ x, y, ageMin, source: f.source, d: Math.hypot(x, y) });
    }
    recent.sort((a, b) => b.ageMin - a.ageMin);  // the newest drawn last, on top
    for (const f of recent) {
      if (f.d > 2.1 * radius) continue;
      const bucket = Math.min(2, Math.floor(Math.max(0, f.ageMin) / 10));
      const [cx, cy] = at(f.x, f.y);
      const r = [4, 3.2, 2.5][bucket];
      const cls = `flash flash-${f.source === 'network' ? 'network' : 'stations'} age-${bucket}`;
      const g = el(svg, 'g', { class: cls });
      if (f.source === 'network') {
        el(g, 'line', { x1: cx - r, y1: cy - r, x2: cx + r, y2: cy + r });
        el(g, 'line', { x1: cx - r, y1: cy + r, x2: cx + r, y2: cy - r });
      } else {
        el(g, 'line', { x1: cx - r, y1: cy, x2: cx + r, y2: cy });
        el(g, 'line', { x1: cx, y1: cy - r, x2: cx, y2: cy + r });
      }
    }
    const storm = site.storm;
    if (storm && Number.isFinite(storm.distanceKm) && storm.distanceKm <= 2.1 * radius) {
      const b = (storm.bearingDeg * Math.PI) / 180;
      const [sx, sy] = at(Math.sin(b) * storm.distanceKm, Math.cos(b) * storm.distanceKm);
      el(svg, 'circle', { class: 'storm-mark', cx: sx, cy: sy, r: 9 });
      el(svg, 'text', { class: 'storm-label', x: sx + 10, y: sy + 3 }, t(storm.motion || 'still'));
    }
    for (const s of stations) {
      const [cx, cy] = at(...km(s.latitude, s.longitude));
      el(svg, 'rect', { class: 'station-mark' + (s.status === 'online' ? '' : ' down'), x: cx - 2.8, y: cy - 2.8, width: 5.6, height: 5.6 });
      el(svg, 'text', { class: 'station-name', x: cx + 4, y: cy - 4 }, s.name);
    }
    let flashText = t('planNoFlashes');
    if (recent.length) {
      const nearest = recent.reduce((a, b) => (b.d < a.d ? b : a));
      const bearing = (Math.atan2(nearest.x, nearest.y) * 180) / Math.PI;
      flashText = t('planFlashes', recent.length, num(nearest.d), point(bearing), Math.round(Math.max(0, nearest.ageMin)));
    }
    const summary = t('planSummary', stations.length, num(radius, 0), num(2 * radius, 0), flashText);
    setText($('plan-summary'), summary);
  }

  // ---- the chart ----
  function niceStep(range) {
    const raw = range / 5, p = Math.pow(10, Math.floor(Math.log10(raw)));
    return [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw);
  }
  function renderChart() {
    const svg = $('chart');
    svg.replaceChildren();
    const legend = $('chart-legend');
    legend.replaceChildren();
    if (!history) return;
    // As wide as drawn, so its texts keep their size on a phone.
    const W = Math.max(300, Math.min(1200, Math.round(svg.clientWidth || 640)));
    const H = W < 600 ? 240 : Math.min(440, Math.round(W * 0.42)), L = 48, R = 62, TOP = 22, B = 26;
    svg.setAttribute('viewBox', `0 0 ${W} ${H}`);
    const from = history.from, to = history.now;
    const series = (history.stations || []).map((s) => ({
      name: s.name,
      points: (s.points || []).map(([tm, neg, pos]) => {
        if (neg === null && pos === null) return [tm, null];
        if (neg === null) return [tm, pos];
        if (pos === null) return [tm, neg];
        return [tm, Math.abs(neg) >= Math.abs(pos) ? neg : pos];
      }),
    }));
    let lo = 0, hi = 0;
    for (const s of series) for (const [, v] of s.points) if (v !== null) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    if (hi - lo < 1) { hi += 0.5; lo -= 0.5; }
    const step = niceStep(hi - lo);
    lo = Math.floor(lo / step) * step;
    hi = Math.ceil(hi / step) * step;
    const x = (tm) => L + ((tm - from) / Math.max(1, to - from)) * (W - L - R);
    const y = (v) => TOP + ((hi - v) / (hi - lo)) * (H - TOP - B);
    const periods = [];
    for (const p of history.levels || []) {
      const a = Math.max(from, p.from), b = p.to === null || p.to === undefined ? to : Math.min(to, p.to);
      if (b <= a) continue;
      el(svg, 'rect', { class: 'band-' + (p.level >= 2 ? 2 : 1), x: x(a), y: TOP, width: x(b) - x(a), height: H - TOP - B });
      if (x(b) - x(a) > 40) el(svg, 'text', { class: 'band-label', x: x(a) + 3, y: TOP - 6 }, levelWord(p.level));
      periods.push(t('chartPeriod', levelWord(p.level), clock(a), p.to ? clock(b) : t('chartNow')));
    }
    for (let v = lo; v <= hi + step / 2; v += step) {
      el(svg, 'line', { class: Math.abs(v) < step / 100 ? 'zero' : 'grid', x1: L, x2: W - R, y1: y(v), y2: y(v) });
      el(svg, 'text', { class: 'tick', x: L - 4, y: y(v) + 4, 'text-anchor': 'end' }, num(v, step < 1 ? 1 : 0));
    }
    el(svg, 'text', { class: 'tick', x: 2, y: 12 }, 'kV/m');
    const tickMs = W < 600 ? 1200000 : 600000;
    for (let tm = Math.ceil(from / tickMs) * tickMs; tm <= to; tm += tickMs)
      el(svg, 'text', { class: 'tick', x: x(tm), y: H - 6, 'text-anchor': 'middle' }, clock(tm));
    const said = [];
    series.forEach((s, i) => {
      let d = '', pen = false, last = null, min = Infinity, max = -Infinity;
      for (const [tm, v] of s.points) {
        if (v === null || tm < from) { pen = false; continue; }
        d += (pen ? 'L' : 'M') + x(tm).toFixed(1) + ' ' + y(v).toFixed(1);
        pen = true;
        last = [tm, v];
        min = Math.min(min, v);
        max = Math.max(max, v);
      }
      const cls = 's' + (i % 6);
      if (d) el(svg, 'path', { class: 'series ' + cls, d });
      if (last) {
        el(svg, 'text', { class: 'series-name ' + cls.replace('s', 'n'), x: x(last[0]) + 4, y: y(last[1]) + 4 + (i % 2 ? 8 : -2) }, s.name);
        said.push(t('chartStation', s.name, num(min), num(max)));
      }
      const li = el(legend, 'li');
      el(li, 'span', { class: 'swatch w' + (i % 6), 'aria-hidden': 'true' });
      li.appendChild(document.createTextNode(s.name));
    });
    setText($('chart-summary'), t('chartSummary', said.join(' '), periods.length ? periods.join(' ') : t('chartNoPeriods')));
  }

  function render() {
    const stale = renderLevel();
    renderFacts(stale);
    renderStations(stale);
  }

  // A time as milliseconds since the epoch: the service writes ISO 8601 UTC
  // (its @site/warning body), a number is taken as it is.
  const ms = (v) => (typeof v === 'string' ? Date.parse(v) : v);

  function takeStatus(body) {
    if (body && body.site) for (const key of ['time', 'since']) body.site[key] = ms(body.site[key]);
    for (const f of (body && body.flashes) || []) f.time = ms(f.time);
    status = body;
    ++statusSerial;
    heardAt = now();
    heardWall = Date.now();
    lost = false;
    render();
    renderPlan();
    if (now() - historyAt > 15000) loadHistory();
  }

  async function loadJson(path) {
    const response = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
    if (!response.ok) return null;
    return response.json();
  }
  async function loadHistory() {
    historyAt = now();
    try {
      const body = await loadJson('/api/history');
      if (body) { history = body; renderChart(); }
    } catch (e) { /* the next status tries again */ }
  }

  function connect() {
    source = new EventSource('/api/events');
    source.addEventListener('status', (event) => {
      try { takeStatus(JSON.parse(event.data)); } catch (e) { /* a broken event changes nothing */ }
    });
    source.addEventListener('error', () => {
      lost = true;
      // The browser retries by itself unless the stream was refused.
      if (source.readyState === EventSource.CLOSED) setTimeout(connect, 5000);
    });
  }

  async function start() {
    render();
    try {
      const body = await loadJson('/api/status');
      if (body) takeStatus(body);
    } catch (e) { /* the event stream brings it */ }
    loadHistory();
    connect();
    setInterval(render, 1000);
    window.addEventListener('resize', () => { renderPlan(); renderChart(); });
  }
  start();
})();
