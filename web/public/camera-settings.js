// Camera settings script: the "Camera settings" dialog of the desktop host, where cameras are added
// to the built-in camera service and configured. Everything goes through SV_LENSFERRY.setup (the
// command lensferry_setup). Texts from the service are put in as text, never as markup.
(function () {
  'use strict';
  if (typeof window === 'undefined' || !window.__SHELL_INTERNALS__) return;

  // The camera maker's SDK licence; a new-window link, which the desktop host opens in the browser.
  const SONY_SDK_LICENSE_URL = 'https://support.d-imaging.sony.co.jp/app/sdk/licenseagreement/en.html';
  const MOVE_EVERY_MS = 250;
  const MOVE_LEASE_MS = 700;
  const NOT_ACCEPTED = 'Camera did not accept this change';

  let dialog = null;
  let content = null;
  let status = null;
  let generation = 0;
  let returnFocus = null;
  let sonyExpanded = false;
  let openSection = null; // the open connection section: "sony", "network" or "usb"
  let motion = null; // {cameraId, controlId, sequence, timer, inFlight}

  // ---- small helpers

  function setup(operation, payload = {}) {
    const hook = window.SV_LENSFERRY;
    if (!hook || typeof hook.setup !== 'function') return Promise.reject(new Error('Camera setup is built into Scrollvane desktop.'));
    return Promise.resolve().then(() => hook.setup(operation, payload));
  }

  function nonEmpty(value) {
    return typeof value === 'string' && value !== '' ? value : '';
  }

  function errorText(e) {
    const text = e && typeof e === 'object' && 'message' in e ? e.message : e;
    const s = text === undefined || text === null ? '' : String(text);
    return s || NOT_ACCEPTED;
  }

  function obj(value) {
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  }

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (key === 'className') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key in node && typeof value !== 'string') node[key] = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  function text(tag, value, className) {
    return el(tag, className ? { className } : null, value === undefined || value === null ? '' : String(value));
  }

  function setStatus(value) {
    if (!status) return;
    status.textContent = value || '';
    status.hidden = !value;
  }

  // A button that disables itself while its action runs; a failure goes to the status line.
  function actionButton(label, action, className) {
    const button = el('button', { type: 'button', className: className || '' }, label);
    button.addEventListener('click', async () => {
      if (button.disabled) return;
      stopMotion();
      button.disabled = true;
      try {
        await action(button);
      } catch (e) {
        setStatus(errorText(e));
      } finally {
        button.disabled = false;
      }
    });
    return button;
  }

  function field(label, input) {
    return el('label', { className: 'svc-field' }, el('span', null, label), input);
  }

  function numberInput(value, min, max, step) {
    const input = el('input', { type: 'number' });
    if (min !== undefined && min !== null) input.min = String(min);
    if (max !== undefined && max !== null) input.max = String(max);
    input.step = String(step === undefined || step === null ? 1 : step);
    input.value = value === undefined || value === null ? '' : String(value);
    return input;
  }

  // A number field with a slider kept in step with it.
  function numberWithSlider(input) {
    const slider = el('input', { type: 'range', min: input.min, max: input.max, step: input.step });
    slider.value = input.value;
    slider.setAttribute('aria-hidden', 'true');
    slider.tabIndex = -1;
    slider.addEventListener('input', () => {
      input.value = slider.value;
    });
    input.addEventListener('input', () => {
      if (input.value !== '') slider.value = input.value;
    });
    slider.disabled = input.disabled;
    return el('span', { className: 'svc-pair' }, input, slider);
  }

  // A confirmation as a modal dialog inside the page: resolves true on yes.
  function confirmBox(question, yesLabel) {
    return new Promise((resolve) => {
      const box = el('dialog', { className: 'svc-confirm' });
      const no = el('button', { type: 'button', className: 'svc-ghost' }, 'Cancel');
      const yes = el('button', { type: 'button', className: 'svc-primary' }, yesLabel);
      box.append(text('p', question), el('div', { className: 'svc-row' }, no, yes));
      let answered = false;
      const done = (value) => {
        if (answered) return;
        answered = true;
        if (box.open) box.close();
        box.remove();
        resolve(value);
      };
      no.addEventListener('click', () => done(false));
      yes.addEventListener('click', () => done(true));
      box.addEventListener('cancel', (e) => {
        e.preventDefault();
        done(false);
      });
      (dialog || document.body).appendChild(box);
      box.showModal();
      no.focus();
    });
  }

  function newCameraId(prefix) {
    return prefix + Date.now().toString(36);
  }

  function controlId() {
    if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID().replace(/-/g, '');
    const bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // ---- hold-to-move pan-tilt-zoom

  function stopMotion() {
    const m = motion;
    if (!m) return;
    motion = null;
    clearInterval(m.timer);
    const body = { controlId: m.controlId, sequence: m.sequence++ };
    setup('ptz-action', { cameraId: m.cameraId, action: 'ptzStop', body }).catch((e) =>
      setStatus('Camera stop not confirmed: ' + errorText(e)),
    );
  }

  // Sends a move every 250 ms while the button is held, but never a second one before the first has
  // answered: a slow camera skips ticks (the lease stops it meanwhile) instead of queueing moves.
  function startMotion(cam, dir, speedInput) {
    stopMotion();
    if (speedInput.value === '' || !speedInput.checkValidity()) {
      setStatus(speedInput.validationMessage || 'Enter a movement speed first.');
      return;
    }
    const speed = Number(speedInput.value);
    const m = { cameraId: cam.id, controlId: controlId(), sequence: 0, timer: null, inFlight: false };
    motion = m;
    const send = () => {
      if (motion !== m || m.inFlight) return;
      m.inFlight = true;
      const body = {
        controlId: m.controlId,
        sequence: m.sequence++,
        leaseMs: MOVE_LEASE_MS,
        pan: dir[0] * speed,
        tilt: dir[1] * speed,
        zoom: dir[2] * speed,
      };
      setup('ptz-action', { cameraId: m.cameraId, action: 'ptzMove', body }).then(
        () => {
          m.inFlight = false;
        },
        (e) => {
          m.inFlight = false;
          if (motion !== m) return;
          stopMotion();
          setStatus(errorText(e));
        },
      );
    };
    send();
    m.timer = setInterval(send, MOVE_EVERY_MS);
  }

  function holdButton(label, cam, dir, speedInput) {
    const button = el('button', { type: 'button', className: 'svc-hold' }, label);
    button.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !e.isPrimary) return;
      e.preventDefault();
      try {
        button.setPointerCapture(e.pointerId);
      } catch {
        /* the movement still stops on pointer up */
      }
      button.focus();
      startMotion(cam, dir, speedInput);
    });
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture', 'blur']) {
      button.addEventListener(type, () => stopMotion());
    }
    button.addEventListener('keydown', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      if (!e.repeat) startMotion(cam, dir, speedInput);
    });
    button.addEventListener('keyup', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      stopMotion();
    });
    return button;
  }

  async function ptzCommand(cam, action, body, confirmedText, sentText) {
    const reply = obj(await setup('ptz-action', { cameraId: cam.id, action, body }));
    if (reply.state === 'failed') {
      throw new Error(nonEmpty(reply.error) || nonEmpty(reply.detail) || 'The camera did not accept this command.');
    }
    if (reply.confirmed === true || reply.state === 'confirmed') return confirmedText;
    if (reply.state === 'unknown') {
      return 'Outcome unknown: ' + (nonEmpty(reply.detail) || 'the camera did not answer') + '. Check the camera.';
    }
    return sentText;
  }

  function ptzControls(cam) {
    const box = el('div', { className: 'svc-ptz' });
    box.append(text('p', nonEmpty(cam.detail) || 'Hold a direction to move; release to stop. Physical camera position is not verified.', 'svc-note'));
    const speed = numberInput('0.25', '0.05', '1', '0.05');
    box.append(field('Movement speed', numberWithSlider(speed)));
    const directions = [
      ['Tilt up', [0, 1, 0]],
      ['Tilt down', [0, -1, 0]],
      ['Pan left', [-1, 0, 0]],
      ['Pan right', [1, 0, 0]],
      ['Zoom in', [0, 0, 1]],
      ['Zoom out', [0, 0, -1]],
    ];
    box.append(el('div', { className: 'svc-row svc-pad' }, ...directions.map(([label, dir]) => holdButton(label, cam, dir, speed))));
    const report = (action, body, confirmedText, sentText) => async () =>
      setStatus(await ptzCommand(cam, action, body(), confirmedText, sentText));
    box.append(
      el(
        'div',
        { className: 'svc-row' },
        actionButton(
          'Stop movement',
          report('ptzStop', () => ({}), 'The camera confirmed the stop. Check that it is stationary.', 'Stop sent — watch the camera to confirm it stopped.'),
        ),
        actionButton(
          'Check connection',
          report('ptzProbe', () => ({}), 'The camera answered the connection check.', 'Connection check sent; the camera has not answered yet.'),
        ),
        actionButton('Home', report('ptzHome', () => ({}), 'The camera confirmed it is moving to home.', 'Home sent — watch the camera to confirm it moved.')),
      ),
    );
    const presets = obj(obj(cam.capabilities).presets);
    const max = typeof presets.max === 'number' && Number.isFinite(presets.max) ? presets.max : 0;
    const slot = numberInput('0', '0', String(max), '1');
    slot.required = true;
    const withSlot = (action, confirmedText, sentText) => async () => {
      if (!slot.checkValidity()) {
        setStatus(slot.validationMessage);
        return;
      }
      setStatus(await ptzCommand(cam, action, { slot: Number(slot.value) }, confirmedText, sentText));
    };
    box.append(
      field('Preset slot', numberWithSlider(slot)),
      el(
        'div',
        { className: 'svc-row' },
        actionButton('Recall preset', withSlot('ptzPresetRecall', 'The camera confirmed the preset recall.', 'Preset recall sent — watch the camera to confirm it moved.')),
        actionButton('Save preset', withSlot('ptzPresetSave', 'The camera confirmed the preset was saved.', 'Preset save sent; the camera has not confirmed it yet.')),
      ),
    );
    return box;
  }

  // ---- camera cards

  function propertyLabel(name) {
    const spaced = String(name).replace(/([A-Z])/g, ' $1').trim();
    return spaced.charAt(0).toUpperCase() + spaced.slice(1);
  }

  function propertyRow(cam, name, setting, connected) {
    const label = propertyLabel(name);
    const shown = nonEmpty(setting.label) || 'Unavailable';
    const row = el('div', { className: 'svc-prop' }, text('span', label, 'svc-prop-name'));
    if (setting.writable !== true || !connected) {
      row.append(text('span', shown, 'svc-prop-value'));
      return row;
    }
    let input;
    const options = Array.isArray(setting.options) ? setting.options.filter((o) => o && typeof o === 'object') : null;
    const range = setting.range && typeof setting.range === 'object' ? setting.range : null;
    if (options) {
      input = el('select');
      input.required = true;
      const current = String(setting.raw);
      if (!options.some((o) => String(o.raw) === current)) {
        const stray = el('option', { value: '' }, 'Current: ' + (nonEmpty(setting.label) || current) + ' (not in this list — choose a value)');
        stray.disabled = true;
        input.append(stray);
      }
      for (const o of options) input.append(el('option', { value: String(o.raw) }, nonEmpty(o.label) || String(o.raw)));
      input.value = options.some((o) => String(o.raw) === current) ? current : '';
      if (input.value === '') input.selectedIndex = 0;
      row.append(input);
    } else if (range) {
      input = numberInput(setting.raw, range.min, range.max, range.step);
      input.required = true;
      row.append(numberWithSlider(input));
    } else {
      row.append(text('span', shown, 'svc-prop-value'));
      return row;
    }
    input.setAttribute('aria-label', label);
    row.append(
      actionButton('Apply', async () => {
        if (input.tagName === 'SELECT' && input.value === '') {
          setStatus('Choose a ' + label + ' value first.');
          return;
        }
        if (!input.checkValidity()) {
          setStatus(input.validationMessage);
          return;
        }
        await setup('property', { cameraId: cam.id, property: name, body: { value: Number(input.value) } });
        setStatus(label + ' change sent. Refresh controls to read the camera’s current value.');
      }),
    );
    return row;
  }

  function usbControls(cam, connected) {
    const ext = obj(cam.external);
    const caps = obj(cam.capabilities);
    const set = obj(caps.set);
    const capture = obj(caps.capture);
    const box = el('div', { className: 'svc-usb' });
    box.append(
      actionButton('Read camera controls', async () => {
        await setup('external-action', { cameraId: cam.id, action: 'refresh' });
        await render();
      }),
    );
    const setReason = nonEmpty(set.reason) || 'Changing settings on this camera is not available on this computer. Change them on the camera itself.';
    if (set.available === false) box.append(text('p', setReason, 'svc-note'));
    const locked = set.available === false || ext.busy === true || !connected;
    const controls = Array.isArray(ext.controls) ? ext.controls.filter((c) => c && typeof c === 'object') : [];
    for (const control of controls) {
      let input;
      if (Array.isArray(control.choices)) {
        input = el('select');
        input.required = true;
        input.append(el('option', { value: '' }, 'Current: ' + String(control.current === undefined ? '' : control.current)));
        for (const choice of control.choices) {
          if (!choice || typeof choice !== 'object') continue;
          input.append(el('option', { value: String(choice.index) }, String(choice.label === undefined ? choice.index : choice.label)));
        }
      } else {
        input = numberInput(control.current, control.min, control.max, control.step);
        input.required = true;
      }
      input.disabled = locked;
      input.setAttribute('aria-label', String(control.label || control.key));
      const bounded = input.tagName === 'INPUT' && typeof control.min === 'number' && typeof control.max === 'number';
      const apply = actionButton('Apply', async () => {
        if (input.value === '' || !input.checkValidity()) {
          setStatus(input.validationMessage);
          return;
        }
        await setup('external-action', { cameraId: cam.id, action: 'set', body: { key: control.key, value: Number(input.value) } });
        setStatus('Change sent to the camera. Read camera controls to verify.');
      });
      apply.disabled = locked;
      box.append(
        el('div', { className: 'svc-prop' }, text('span', control.label || control.key, 'svc-prop-name'), bounded ? numberWithSlider(input) : input, apply),
      );
    }
    if (capture.available === true) {
      box.append(
        actionButton('Take photo to memory card', async () => {
          await setup('external-action', { cameraId: cam.id, action: 'capture' });
        }),
      );
    } else if (nonEmpty(capture.reason) && capture.reason !== setReason) {
      box.append(text('p', capture.reason, 'svc-note'));
    }
    return box;
  }

  function identityChanged(cam) {
    return cam.state === 'identityChanged' || cam.hostKey === 'mismatch';
  }

  function cameraCard(cam) {
    const name = nonEmpty(cam.label) || String(cam.id);
    const record = obj(obj(cam.capabilities).record);
    const connected = cam.state === 'connected';
    let stateText;
    if (identityChanged(cam)) stateText = 'Blocked — camera identity changed';
    else if (connected && record.available === false) stateText = 'Detected · recording control unavailable';
    else if (connected) stateText = 'Connected';
    else stateText = 'Not connected';
    const card = el('details', { className: 'svc-card' });
    card.dataset.cameraId = String(cam.id);
    card.append(el('summary', null, text('strong', name), text('span', (nonEmpty(cam.model) || 'Camera') + ' · ' + stateText, 'svc-sub')));

    if (identityChanged(cam)) {
      card.open = true;
      const observed = nonEmpty(cam.observedFingerprint);
      const box = el('input', { type: 'checkbox' });
      const trust = actionButton('Trust the new key', async () => {
        if (!(await confirmBox('Trust the new key for ' + name + '? Only do this if it matches the camera’s own screen.', 'Trust'))) return;
        await setup('repin', { cameraId: cam.id, body: { fingerprint: observed } });
        setStatus('New key trusted. Reconnecting to the camera.');
        await render();
      });
      const sync = () => {
        trust.disabled = !(box.checked && observed);
      };
      box.addEventListener('change', sync);
      trust.addEventListener('click', () => setTimeout(sync, 0));
      sync();
      card.append(
        text('p', 'This camera is not the one Scrollvane paired with, or it was reset. Scrollvane stopped before sending its password and will not reconnect on its own.', 'svc-warn'),
        text('p', 'Paired key: ' + (nonEmpty(cam.fingerprint) || 'unknown'), 'svc-mono'),
        text('p', 'Key presented now: ' + (observed || 'unknown'), 'svc-mono'),
        text('p', 'On the camera, open Network › Access Authen. Info and compare its fingerprint with the “presented now” key. Only if they match (for example after a camera reset), trust the new key.'),
        el('label', { className: 'svc-check' }, box, ' I compared the key on the camera’s Access Authen. Info screen and it matches.'),
        trust,
      );
    }
    if (record.available === false) card.append(text('p', nonEmpty(record.reason) || 'This camera is not reporting recording controls.', 'svc-note'));
    if (!cam.provider && !cam.ptz && !cam.external) {
      const label = el('input', { type: 'text', value: nonEmpty(cam.label) });
      card.append(
        el(
          'div',
          { className: 'svc-row' },
          field('Camera name', label),
          actionButton('Save name', async () => {
            await setup('configure', { cameraId: cam.id, body: { label: label.value.trim() } });
            setStatus('Camera name saved.');
            await render();
          }),
        ),
      );
    }
    const properties = obj(cam.properties);
    for (const name of Object.keys(properties)) {
      const setting = properties[name];
      if (setting && typeof setting === 'object') card.append(propertyRow(cam, name, setting, connected));
    }
    if (cam.ptz) card.append(ptzControls(cam));
    if (cam.external) card.append(usbControls(cam, connected));
    card.append(
      actionButton(
        'Remove camera',
        async () => {
          if (!(await confirmBox('Remove ' + name + ' from Scrollvane? This will not delete recordings.', 'Remove'))) return;
          await setup('remove', { cameraId: cam.id, provider: typeof cam.provider === 'string' ? cam.provider : 'sony' });
          await render();
        },
        'svc-danger',
      ),
    );
    return card;
  }

  // ---- connection sections (one open at a time)

  function section(key, title, onFirstOpen) {
    const box = el('details', { className: 'svc-section' });
    box.dataset.section = key;
    box.append(el('summary', null, text('strong', title)));
    let opened = false;
    box.addEventListener('toggle', () => {
      if (box.open) {
        openSection = key;
        if (key === 'sony') sonyExpanded = true;
        const group = box.parentNode ? box.parentNode.children : [];
        for (const other of group) if (other !== box && other.matches('details.svc-section')) other.open = false;
        if (!opened && onFirstOpen) {
          opened = true;
          onFirstOpen();
        }
      } else {
        if (openSection === key) openSection = null;
        if (key === 'sony') sonyExpanded = false;
      }
    });
    if (openSection === key || (key === 'sony' && sonyExpanded && !openSection)) box.open = true;
    return box;
  }

  function sonySection(sony, gen) {
    const box = section('sony', 'Sony camera · USB or network');
    if (sony.available !== true) {
      box.append(text('p', 'Sony camera support is not included in this installation. Install a Scrollvane build that includes Sony support.'));
      return box;
    }
    if (sony.accepted !== true) {
      const notice = el('details', { className: 'svc-notice' }, el('summary', null, 'Warranty notice & Sony terms'));
      notice.append(text('pre', sony.notice === undefined || sony.notice === null ? '' : sony.notice, 'svc-terms'));
      notice.append(el('a', { href: SONY_SDK_LICENSE_URL, target: '_blank', rel: 'noopener noreferrer' }, 'Read Sony’s SDK license'));
      const consent = el('input', { type: 'checkbox' });
      const enable = actionButton(
        'Enable Sony cameras',
        async () => {
          await setup('sony-consent', { version: sony.version, accepted: true });
          sonyExpanded = true;
          openSection = 'sony';
          setStatus('Sony support enabled. Connect your camera, then search for cameras.');
          await render();
        },
        'svc-primary',
      );
      const sync = () => {
        enable.disabled = !consent.checked;
      };
      consent.addEventListener('change', sync);
      enable.addEventListener('click', () => setTimeout(sync, 0));
      sync();
      box.append(
        text('p', 'One-time setup: review Sony’s terms before connecting your first camera.'),
        notice,
        text('p', 'Sony’s terms include a manufacturer-warranty notice and restrictions on use. Review them below before continuing.'),
        el('label', { className: 'svc-check' }, consent, ' I have read and consent to these warranty and prohibited-use conditions.'),
        enable,
      );
      return box;
    }
    if (nonEmpty(sony.error)) box.append(text('p', sony.error, 'svc-warn'));
    box.append(
      el(
        'ol',
        { className: 'svc-steps' },
        text('li', 'Connect your camera by USB, or join the same network.'),
        text('li', 'Enable PC Remote on the camera. Close other camera-control apps.'),
        text('li', 'Find your camera below and add it to Scrollvane.'),
      ),
    );
    if (sony.daemonRunning !== true) {
      box.append(
        actionButton('Restart Sony support', async () => {
          await setup('sony-consent', { version: sony.version, accepted: true });
          await render();
        }),
      );
    }
    const found = el('div', { className: 'svc-found' });
    box.append(
      actionButton(
        'Find cameras',
        async () => {
          setStatus('Searching for cameras…');
          const reply = obj(await setup('discover'));
          if (gen !== generation) return;
          const cameras = Array.isArray(reply.discovered) ? reply.discovered.filter((c) => c && typeof c === 'object') : [];
          found.replaceChildren(text('p', nonEmpty(reply.credentialHint) || 'Choose a camera to add.'));
          for (const cam of cameras) found.append(foundSonyCard(cam));
          setStatus(cameras.length ? 'Camera search complete.' : 'No cameras found. Check PC Remote mode, the USB cable, or network connection and try again.');
        },
        'svc-primary',
      ),
      found,
    );
    return box;
  }

  function foundSonyCard(cam) {
    const card = el('div', { className: 'svc-card svc-found-card' });
    card.append(text('strong', nonEmpty(cam.model) || 'Sony camera'));
    if (cam.adopted === true) card.append(text('span', 'Already added', 'svc-sub'));
    card.append(text('span', nonEmpty(cam.ip) || 'USB connection', 'svc-sub'));
    if (cam.adopted !== true && cam.adoptable === true) {
      const more = el('details', null, el('summary', null, 'Give this camera a name'));
      const label = el('input', { type: 'text', value: nonEmpty(cam.model) || 'Camera' });
      more.append(field('Camera name', label));
      let user = null;
      let pass = null;
      if (cam.accessAuthRequired === true || nonEmpty(cam.ip)) {
        user = el('input', { type: 'text', autocomplete: 'off' });
        pass = el('input', { type: 'password', autocomplete: 'off' });
        more.append(field('Camera username', user), field('Camera password', pass));
      }
      card.append(
        more,
        actionButton('Add camera', async () => {
          const payload = {
            id: cam.suggestedId,
            deviceId: cam.deviceId,
            mac: cam.mac,
            label: label.value.trim(),
            username: user ? user.value : '',
            password: pass ? pass.value : '',
          };
          if (pass) pass.value = '';
          await setup('adopt', payload);
          setStatus('Camera added. Waiting for its connection and controls.');
          await render();
        }),
      );
    }
    return card;
  }

  function networkSection(gen) {
    const typeSelect = el('select', null, el('option', { value: 'ptz' }, 'Network PTZ'), el('option', { value: 'blackmagic' }, 'Blackmagic cinema camera'));
    const modelSelect = el('select');
    const host = el('input', { type: 'text', autocomplete: 'off', spellcheck: 'false' });
    const label = el('input', { type: 'text' });
    const user = el('input', { type: 'text', autocomplete: 'off' });
    const pass = el('input', { type: 'password', autocomplete: 'off' });
    const port = el('input', { type: 'number', min: '1', max: '65535', step: '1' });
    const replyPort = el('input', { type: 'number', min: '0', max: '65535', step: '1', value: '0' });
    const https = el('input', { type: 'checkbox' });
    https.checked = true;
    const note = text('p', '', 'svc-note');
    const replyRow = field('UDP reply port (0 for automatic)', replyPort);
    let models = [];
    let portDefault = '';
    let replyDefault = '0';

    const chosen = () => models.find((m) => String(m.id) === modelSelect.value) || null;
    const isBlackmagic = () => typeSelect.value === 'blackmagic';
    const applyDefaults = () => {
      const model = chosen();
      let nextPort = '';
      if (model) {
        if (isBlackmagic() || model.protocol === 'panasonic-http') nextPort = https.checked ? '443' : '80';
        else nextPort = String(typeof model.port === 'number' ? model.port : 52381);
      }
      if (port.value === '' || port.value === portDefault) port.value = nextPort;
      portDefault = nextPort;
      const udp = !isBlackmagic() && !!model && model.protocol === 'visca-udp';
      replyRow.hidden = !udp;
      const nextReply = udp && typeof model.replyPort === 'number' ? String(model.replyPort) : '0';
      if (replyPort.value === '' || replyPort.value === replyDefault) replyPort.value = nextReply;
      replyDefault = nextReply;
      note.textContent = (model && nonEmpty(model.note)) || 'Supported profile; actual camera compatibility needs hardware verification.';
    };
    const loadModels = async () => {
      const type = typeSelect.value;
      try {
        const reply = obj(await setup(type === 'blackmagic' ? 'external-catalog' : 'ptz-catalog'));
        if (gen !== generation || type !== typeSelect.value) return;
        const list = type === 'blackmagic' ? reply.models : reply.profiles;
        models = (Array.isArray(list) ? list : []).filter(
          (m) => m && typeof m === 'object' && (type !== 'blackmagic' || m.provider === 'blackmagic-rest'),
        );
      } catch (e) {
        if (gen !== generation) return;
        models = [];
        setStatus('Could not load camera models: ' + errorText(e));
      }
      modelSelect.replaceChildren(
        ...models.map((m) => el('option', { value: String(m.id) }, [nonEmpty(m.brand), nonEmpty(m.model) || String(m.id)].filter(Boolean).join(' '))),
      );
      applyDefaults();
    };
    typeSelect.addEventListener('change', () => loadModels());
    modelSelect.addEventListener('change', applyDefaults);
    https.addEventListener('change', applyDefaults);
    applyDefaults();

    const box = section('network', 'Network camera', () => loadModels());
    const advanced = el('details', { className: 'svc-more' }, el('summary', null, 'Name, login & advanced connection'));
    advanced.append(
      field('Camera name', label),
      field('Camera username', user),
      field('Camera password', pass),
      field('Port', port),
      replyRow,
      el('label', { className: 'svc-check' }, https, ' Use HTTPS (required for camera login)'),
      actionButton('Reload camera models', () => loadModels()),
    );
    box.append(
      text('p', 'Connect a PTZ or Blackmagic camera on a private camera VLAN configured in cameraNetwork.allowedCidrs. Camera login requires HTTPS with a valid certificate.'),
      field('Camera type', typeSelect),
      field('Camera model', modelSelect),
      field('Camera IP address', host),
      advanced,
      note,
      actionButton(
        'Add network camera',
        async () => {
          const model = chosen();
          const address = host.value.trim();
          if (!model || !address) {
            setStatus('Choose a camera model and enter its IP address.');
            return;
          }
          if ((user.value || pass.value) && !https.checked) {
            setStatus('Enable HTTPS before entering camera login credentials.');
            return;
          }
          if (!port.checkValidity() || !replyPort.checkValidity()) {
            setStatus(port.validationMessage || replyPort.validationMessage);
            return;
          }
          const blackmagic = isBlackmagic();
          const payload = {
            id: newCameraId(blackmagic ? 'ext-' : 'ptz-'),
            label: label.value.trim() || nonEmpty(model.model) || String(model.id),
            host: address,
            port: Number(port.value),
            username: user.value,
            password: pass.value,
            https: https.checked,
          };
          if (blackmagic) {
            payload.provider = 'blackmagic-rest';
            payload.model = model.id;
          } else {
            payload.profile = model.id;
            payload.replyPort = model.protocol === 'visca-udp' ? Number(replyPort.value) : 0;
          }
          pass.value = '';
          await setup(blackmagic ? 'external-add' : 'ptz-add', payload);
          setStatus('Camera added.');
          await render();
        },
        'svc-primary',
      ),
    );
    return box;
  }

  function usbSection(gen) {
    const box = section('usb', 'Other USB camera');
    const found = el('div', { className: 'svc-found' });
    box.append(
      text(
        'p',
        'Connect your camera by USB and enable its tethering mode. Other USB cameras need gphoto2 on this computer (on a Mac: brew install gphoto2). Changing their settings also needs Scrollvane’s USB helper; each camera below says whether that is available. Recording is not available for these cameras.',
      ),
      actionButton('Find other USB cameras', async () => {
        const reply = obj(await setup('external-discover'));
        if (gen !== generation) return;
        const cameras = Array.isArray(reply.cameras) ? reply.cameras.filter((c) => c && typeof c === 'object') : [];
        if (!cameras.length) {
          found.replaceChildren(text('p', 'No other USB cameras found. Enable camera tethering and close other camera apps.', 'svc-note'));
          return;
        }
        found.replaceChildren(
          ...cameras.map((cam) =>
            el(
              'div',
              { className: 'svc-row svc-found-card' },
              text('span', String(cam.model === undefined ? '' : cam.model) + ' · ' + String(cam.port === undefined ? '' : cam.port)),
              actionButton('Add USB camera', async () => {
                await setup('external-add', { ...cam, id: newCameraId('ext-'), provider: 'gphoto2' });
                setStatus('Camera added.');
                await render();
              }),
            ),
          ),
        );
      }),
      found,
    );
    return box;
  }

  // ---- render

  async function render() {
    stopMotion();
    const gen = ++generation;
    const sony = obj(await setup('sony-status'));
    if (gen !== generation || !dialog.open) return;
    const parts = [text('h3', 'Add a camera'), text('p', 'Choose your camera to get connected.', 'svc-lead')];
    parts.push(sonySection(sony, gen), networkSection(gen), usbSection(gen));
    const state = obj(await setup('state'));
    if (gen !== generation || !dialog.open) return;
    const cameras = Array.isArray(obj(state.view).cameras) ? state.view.cameras.filter((c) => c && typeof c === 'object') : [];
    parts.push(text('h3', 'Your cameras'));
    if (!cameras.length) parts.push(text('p', 'Your connected cameras will appear here.', 'svc-note'));
    for (const cam of cameras) parts.push(cameraCard(cam));
    parts.push(
      el(
        'div',
        { className: 'svc-row' },
        actionButton('Refresh controls', () => render()),
        actionButton('Open recording controls', () => {
          close();
          if (typeof window.SV_OPEN_CAMERA_SETTINGS === 'function') window.SV_OPEN_CAMERA_SETTINGS();
        }),
      ),
    );
    content.replaceChildren(...parts);
  }

  function renderOrOfferRetry() {
    const gen = generation + 1;
    return render().catch((e) => {
      if (gen !== generation || !dialog.open) return;
      setStatus(errorText(e));
      content.replaceChildren(
        actionButton('Try again', async () => {
          setStatus('');
          await renderOrOfferRetry();
        }),
      );
    });
  }

  // ---- dialog

  const STYLE = `
#svCameraMenu{width:min(820px,calc(100vw - 32px));max-height:calc(100vh - 40px);border-radius:18px;padding:0;font-size:15px;
color:var(--ink,#E6EDF7);background:var(--bg,#0E1830);border:1px solid var(--edge,#2C3F68);box-sizing:border-box;overflow:hidden}
#svCameraMenu[open]{display:flex;flex-direction:column}
#svCameraMenu::backdrop{background:rgba(0,0,0,.55)}
#svCameraMenu .svc-head{display:flex;align-items:center;justify-content:space-between;padding:14px 20px;border-bottom:1px solid var(--edge,#2C3F68)}
#svCameraMenu .svc-head h2{margin:0;font-size:18px}
#svCameraMenu .svc-body{overflow:auto;padding:12px 20px 20px;flex:1}
#svCameraMenu .svc-status{position:sticky;bottom:0;margin:0;padding:10px 20px;background:var(--panel,#142240);border-top:1px solid var(--edge,#2C3F68)}
#svCameraMenu .svc-status[hidden]{display:none}
#svCameraMenu button,#svCameraMenu input,#svCameraMenu select{min-height:42px;font:inherit;box-sizing:border-box}
#svCameraMenu input[type=checkbox],#svCameraMenu input[type=range]{min-height:0}
#svCameraMenu button{padding:0 14px;border-radius:10px;border:1px solid var(--edge,#2C3F68);background:var(--panel,#142240);color:var(--ink,#E6EDF7);cursor:pointer}
#svCameraMenu button:disabled{opacity:.5;cursor:default}
#svCameraMenu .svc-primary{background:var(--amber,#FFE14D);color:var(--on-amber,#0E1830);border-color:var(--amber,#FFE14D)}
#svCameraMenu .svc-danger{margin-top:8px}
#svCameraMenu input,#svCameraMenu select{background:var(--panel,#142240);color:var(--ink,#E6EDF7);border:1px solid var(--edge,#2C3F68);border-radius:10px;padding:0 10px}
#svCameraMenu .svc-section,#svCameraMenu .svc-card{background:var(--panel,#142240);border:1px solid var(--edge,#2C3F68);border-radius:12px;padding:10px 14px;margin:10px 0}
#svCameraMenu summary{cursor:pointer;min-height:32px;display:flex;gap:10px;align-items:center;flex-wrap:wrap}
#svCameraMenu .svc-sub,#svCameraMenu .svc-note,#svCameraMenu .svc-lead{color:var(--hud,#A9B7CC)}
#svCameraMenu .svc-warn{color:var(--amber,#FFE14D)}
#svCameraMenu .svc-mono{font-family:var(--fmono,monospace);word-break:break-all}
#svCameraMenu .svc-terms{white-space:pre-wrap;max-height:220px;overflow:auto;font-size:13px}
#svCameraMenu a{color:var(--amber,#FFE14D)}
#svCameraMenu .svc-row{display:flex;gap:8px;flex-wrap:wrap;align-items:flex-end;margin:8px 0}
#svCameraMenu .svc-field{display:flex;flex-direction:column;gap:4px;margin:6px 0}
#svCameraMenu .svc-field>span{color:var(--hud,#A9B7CC);font-size:13px}
#svCameraMenu .svc-pair{display:flex;gap:8px;align-items:center}
#svCameraMenu .svc-prop{display:flex;gap:8px;align-items:center;flex-wrap:wrap;margin:6px 0}
#svCameraMenu .svc-prop-name{min-width:160px}
#svCameraMenu .svc-check{display:flex;gap:8px;align-items:center;margin:8px 0}
.svc-confirm{border-radius:14px;border:1px solid var(--edge,#2C3F68);background:var(--bg,#0E1830);color:var(--ink,#E6EDF7);max-width:480px;font-size:15px}
.svc-confirm .svc-row{display:flex;gap:8px;justify-content:flex-end}
.svc-confirm button{min-height:42px;padding:0 14px;border-radius:10px;border:1px solid var(--edge,#2C3F68);background:var(--panel,#142240);color:var(--ink,#E6EDF7)}
.svc-confirm .svc-primary{background:var(--amber,#FFE14D);color:var(--on-amber,#0E1830)}
`;

  function build() {
    if (dialog) return;
    const style = el('style', { id: 'svCameraMenuStyle' });
    style.textContent = STYLE;
    (document.head || document.documentElement).appendChild(style);
    dialog = el('dialog', { id: 'svCameraMenu', 'aria-labelledby': 'svCameraMenuTitle' });
    const done = el('button', { type: 'button', className: 'svc-done' }, 'Done');
    done.addEventListener('click', () => close());
    content = el('div', { className: 'svc-body' });
    status = el('p', { className: 'svc-status', role: 'status', 'aria-live': 'polite' });
    status.hidden = true;
    dialog.append(el('div', { className: 'svc-head' }, el('h2', { id: 'svCameraMenuTitle' }, 'Camera settings'), done), content, status);
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      close();
    });
    document.body.appendChild(dialog);
    window.addEventListener('blur', () => stopMotion());
    window.addEventListener('pagehide', () => stopMotion());
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) stopMotion();
    });
  }

  function open() {
    build();
    if (dialog.open) return Promise.resolve();
    returnFocus = document.activeElement;
    dialog.showModal();
    content.replaceChildren(text('p', 'Starting camera service…', 'svc-note'));
    setStatus('');
    return renderOrOfferRetry();
  }

  function close() {
    if (!dialog) return;
    stopMotion();
    generation++;
    if (dialog.open) dialog.close();
    const target = returnFocus;
    returnFocus = null;
    if (target && typeof target.focus === 'function' && document.contains(target)) target.focus();
  }

  window.SV_CAMERA_MENU = { open };
})();
