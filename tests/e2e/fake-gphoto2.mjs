// The program's environment for a start that finds USB cameras through the stand-in gphoto2
// (tests/fixtures/fake-gphoto2): its state folder under the data folder, listing `detected`, and a
// folder of USB device nodes standing in for /dev/bus/usb with a node for each of their ports.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

// The state folder is made here; the returned record is the start's extra environment.
export function fakeGphotoEnv(dataDir, detected) {
  const state = path.join(dataDir, 'gphoto');
  fs.mkdirSync(state, { recursive: true });
  fs.writeFileSync(path.join(state, 'detected.json'), JSON.stringify(detected));
  const usb = path.join(dataDir, 'usb');
  for (const { port } of detected) {
    const [bus, device] = port.slice('usb:'.length).split(',');
    fs.mkdirSync(path.join(usb, bus), { recursive: true });
    fs.writeFileSync(path.join(usb, bus, device), '');
  }
  fs.mkdirSync(usb, { recursive: true });
  return {
    LENSFERRY_USB_DEVICES: usb,
    PATH: `${path.join(fixtures, 'fake-gphoto2')}${path.delimiter}${process.env.PATH}`,
    FAKE_GPHOTO2_STATE: state,
  };
}
