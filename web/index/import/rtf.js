// ---- RTF reader: a strict RTF-to-plain-text reader for imports ----
// Keeps the text of formatting groups, skips only destinations that never hold body text and refuses
// everything else it does not know: an unknown control word could carry text whose loss would turn a
// successful-looking import into a silently damaged script. The file arrives decoded as windows-1252.
import { cp1252Char } from './text.js';

const RTF_LIMITS = Object.freeze({ input: 2097152, tokens: 100000, depth: 128, output: 2097152 });
const RTF_READABLE = new Set(['field', 'fldrslt', 'pntext', 'listtext']);
const RTF_IGNORED = new Set(['fonttbl', 'colortbl', 'stylesheet', 'info', 'generator', 'filetbl', 'revtbl', 'rsidtbl',
  'listtable', 'listoverridetable', 'xmlnstbl', 'fldinst', 'mmathPr', 'pgdsctbl', 'themedata', 'colorschememapping',
  'latentstyles', 'datastore', 'pict', 'nonshppict', 'shppict', 'object', 'header', 'headerl', 'headerr', 'headerf',
  'footer', 'footerl', 'footerr', 'footerf']);
const RTF_SPECIAL = new Map([['par', '\n'], ['line', '\n'], ['page', '\n'], ['sect', '\n'], ['row', '\n'],
  ['cell', ' '], ['tab', ' '], ['emdash', '—'], ['endash', '–'], ['bullet', '•'], ['lquote', '‘'], ['rquote', '’'],
  ['ldblquote', '“'], ['rdblquote', '”'], ['emspace', ' '], ['enspace', ' '], ['qmspace', ' ']]);
const RTF_SYMBOLS = new Map([['\\', '\\'], ['{', '{'], ['}', '}'], ['~', '\u00a0'], ['_', '\u2011'], ['-', '']]);
// Formatting words that carry no text. The last lines are words that LibreOffice, pandoc and Word write
// for page, section, table, border and list layout.
const RTF_FORMATTING = new Set(('ansi deff deflang deflangfe adeff alang lang langfe langnp langfenp b i ul ulnone uldb ' +
  'uld ulw uldash uldashd uldashdd ulwave strike striked caps scaps f fs af afs cf cb highlight chcbpat chcfpat super ' +
  'sub nosupersub expnd expndtw kerning pard ql qr qc qj fi li ri lin rin sb sa sl slmult keep keepn widowctrl ' +
  'nowidctlpar tx tql tqr tqc tqdec tldot tlhyph tlul tlth tleq paperw paperh margl margr margt margb gutter ' +
  'landscape viewkind viewscale viewzk deftab widctlpar hyphauto formshade fet aenddoc aendnotes aftnnar adjustright ' +
  'sectd cols colsx headery footery pgnstart pgnrestart pgndec ltrch rtlch ltrpar rtlpar loch hich dbch field fldrslt ' +
  'flddirty fldedit fldlock fldpriv intbl itap trowd trgaph trleft cellx clvertalt clvertalc clvertalb ls ilvl pntext ' +
  'listtext cocoartf cocoatextscaling cocoaplatform cocoasubrtf vieww viewh pardirnatural partightenfactor nouicompat ' +
  'adeflang stshfdbch stshfloch stshfhich stshfbi themelang themelangfe themelangcs fbidi froman fswiss fmodern ' +
  'fscript fdecor ftech fnil fprq noqfpromote ltrsect linex endnhere sectlinegrid sectdefaultcl sftnbj ftnbj ' +
  'trackmoves trackformatting donotembedsysfont relyonvml donotembedlingdata grfdocevents validatexml ' +
  'showplaceholdtext ignoremixedcontent saveinvalidxml showxmlerrors noxlattoyen expshrtn noultrlspc dntblnsbdb ' +
  'nospaceforul horzdoc dgmargin dghspace dgvspace dghorigin dgvorigin dghshow dgvshow jexpand pgbrdrhead pgbrdrfoot ' +
  'splytwnine ftnlytwnine htmautsp nolnhtadjtbl useltbaln alntblind lytcalctblwd lyttblrtgr lnbrkrule nobrkwrap ' +
  'snaptogridincell allowfieldendsel wrppunct asianbrkrule rsidroot newtblstyruls nogrowautofit usenormstyforlist ' +
  'noindnmbrfrmtnum nocxsptable indrlsweleven noafcnsttbl afelev utinl hwelev spltpgpar notcvasp notbrkcnstfrctbl ' +
  'notvatxbx krnprsnet cachedcolbal nofeaturethrottle ilfomacatclnup s cs ds ts wrapdefault aspalpha aspnum faauto ' +
  'fcs cgrid insrsid pararsid charrsid rsid sectrsid delrsid outlinelevel contextualspace noproof ' +
  'sbknone sbkpage sbkcol sbkodd sbkeven pgwsxn pghsxn marglsxn margrsxn margtsxn margbsxn guttersxn titlepg ' +
  'pgnlcrm pgnucrm pgnlcltr pgnucltr ftnstart ftnnar ftnrstcont ftnrestart aftnstart aftnrstcont aftnrestart ' +
  'trql trqr trqc trrh trkeep trhdr trautofit trftsWidth trwWidth trpaddl trpaddr trpaddt trpaddb trpaddfl ' +
  'trpaddfr trpaddft trpaddfb trspdl trspdr trspdt trspdb trspdfl trspdfr trspdft trspdfb lastrow ' +
  'clbrdrt clbrdrl clbrdrb clbrdrr clpadl clpadr clpadt clpadb clpadfl clpadfr clpadft clpadfb clftsWidth clwWidth ' +
  'clcbpat clcfpat clshdng clvmgf clvmrg clmgf clmrg brdrs brdrw brdrcf brdrnone brdrdb brdrth brdrsh brdrdot ' +
  'brdrdash brsp brdrt brdrb brdrl brdrr brdrbtw box hyphpar nocwrap faroman fafixed shading cbpat cfpat ' +
  'pnlvlblt pnlvlbody pnlvlcont pnstart pnindent pnhang pnf pnfs pntxtb pntxta pndec pnucltr pnlcltr pnucrm pnlcrm ' +
  'abslock hres vres fromtext ulc dn up outl shad embo impr sftnnar saftnnrlc sectunlocked aftnnrlc ab ai ltrrow rtlrow ' +
  'noline').split(' '));

function rtfError(reason) {
  return new Error('RTF import: ' + reason + '. Export as .txt or .docx and try again.');
}

// eslint-disable-next-line no-control-regex
const RTF_DAMAGED_RE = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\ufffd]/;
const RTF_SYMBOL_CHARSET = 2;

function isLetter(c) {
  return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

function isDigit(c) {
  return c >= 48 && c <= 57;
}

export function rtfToText(rtf) {
  if (typeof rtf !== 'string' || rtf.length > RTF_LIMITS.input) throw rtfError('input must be smaller than 2 MB');
  const src = rtf.trim();
  if (!/^\{\\rtf1(?:[^A-Za-z0-9]|$)/.test(src)) throw rtfError('not a supported RTF document');
  const n = src.length;
  const stack = [];
  const out = [];
  // Fonts by number: the charset the font table declares for each; the default font's number.
  const charsets = new Map();
  let defaultFont = -1;
  let definingFont = -1;
  let state = { ignore: false, ignorable: false, uc: 1, hidden: false, start: false, fonts: false, font: -1 };
  let skip = 0;
  let tokens = 0;
  let length = 0;
  let closed = false;

  // 8-bit text must be in a font of the ANSI or default charset; Word's symbol-font bullet reads as one.
  const eightBit = (ch) => {
    const charset = charsets.get(state.font === -1 ? defaultFont : state.font);
    if (charset === undefined || charset === 0 || charset === 1) return ch;
    if (charset === RTF_SYMBOL_CHARSET && ch === '\u00b7') return '•';
    throw rtfError('unsupported character set');
  };
  const append = (text, checkHigh) => {
    if (state.ignorable) throw rtfError('missing ignorable destination');
    if (state.ignore || state.hidden || text === '') return;
    if (RTF_DAMAGED_RE.test(text)) throw rtfError('unsupported or damaged text encoding');
    const t = checkHigh && /[^\t-~]/.test(text) ? text.replace(/[\u0080-\uffff]/g, eightBit) : text;
    length += t.length;
    if (length > RTF_LIMITS.output) throw rtfError('text exceeds 2 MB');
    out.push(t);
  };
  const count = () => {
    if (++tokens > RTF_LIMITS.tokens) throw rtfError('too much formatting');
  };

  let i = 0;
  while (i < n) {
    const c = src.charCodeAt(i);
    if (closed) throw rtfError('content after the document');
    if (c === 123) { // {
      count();
      if (state.ignorable) throw rtfError('missing ignorable destination');
      if (stack.length >= RTF_LIMITS.depth) throw rtfError('formatting is nested too deeply');
      stack.push(state);
      state = Object.assign({}, state, { start: true });
      skip = 0;
      i++;
      continue;
    }
    if (c === 125) { // }
      count();
      if (state.ignorable) throw rtfError('missing ignorable destination');
      if (!stack.length) throw rtfError('unbalanced groups');
      state = stack.pop();
      skip = 0;
      if (!stack.length) closed = true;
      i++;
      continue;
    }
    if (!stack.length) throw rtfError('text outside the document');
    if (c === 13 || c === 10) {
      count();
      i++;
      continue;
    }
    if (c !== 92) { // a run of text
      count();
      let end = i;
      while (end < n) {
        const d = src.charCodeAt(end);
        if (d === 123 || d === 125 || d === 92 || d === 13 || d === 10) break;
        end++;
      }
      let from = i;
      while (skip > 0 && from < end) {
        skip--;
        from++;
      }
      state.start = false;
      if (from < end) append(src.slice(from, end), true);
      i = end;
      continue;
    }
    // A backslash.
    count();
    if (i + 1 >= n) throw rtfError('unfinished escape');
    const next = src[i + 1];
    const code = src.charCodeAt(i + 1);
    if (next === '*') {
      i += 2;
      if (skip > 0) {
        skip--;
        continue;
      }
      if (!state.start || state.ignorable) throw rtfError('misplaced ignorable destination');
      state.ignorable = true;
      continue;
    }
    if (next === "'") {
      const hex = src.slice(i + 2, i + 4);
      if (!/^[0-9A-Fa-f]{2}$/.test(hex)) throw rtfError('invalid character escape');
      i += 4;
      state.start = false;
      if (skip > 0) {
        skip--;
        continue;
      }
      const byte = parseInt(hex, 16);
      append(cp1252Char(byte), byte > 0x7f);
      continue;
    }
    if (!isLetter(code)) {
      // A control symbol; a backslash before a line break is a paragraph (CR LF once).
      let width = 2;
      let text = RTF_SYMBOLS.get(next);
      if (next === '\r' || next === '\n') {
        text = '\n';
        if (next === '\r' && src[i + 2] === '\n') width = 3;
      }
      i += width;
      state.start = false;
      if (skip > 0) {
        skip--;
        continue;
      }
      if (text === undefined) {
        if (!state.ignore) throw rtfError('unsupported control symbol');
        continue;
      }
      append(text, false);
      continue;
    }
    // A control word and its parameter.
    let end = i + 1;
    while (end < n && isLetter(src.charCodeAt(end))) end++;
    const word = src.slice(i + 1, end);
    if (word.length > 32) throw rtfError('invalid control word');
    let paramEnd = end;
    if (src[paramEnd] === '-') paramEnd++;
    while (paramEnd < n && isDigit(src.charCodeAt(paramEnd))) paramEnd++;
    const paramText = src.slice(end, paramEnd);
    if (paramText.length > 11 || paramText === '-') throw rtfError('invalid control parameter');
    const param = paramText ? Number(paramText) : null;
    const wordAt = i;
    i = paramEnd;
    if (src[i] === ' ') i++;

    if (word === 'bin') throw rtfError('binary content is unsupported');
    if (skip > 0) {
      skip--;
      continue;
    }
    if (state.ignorable) {
      state.ignorable = false;
      if (!RTF_READABLE.has(word)) state.ignore = true;
    }
    if (RTF_IGNORED.has(word)) {
      if (!state.start) throw rtfError('misplaced destination');
      state.ignore = true;
      if (word === 'fonttbl') state.fonts = true;
    }
    state.start = false;
    // Character sets: the document's code page must be windows-1252; a font's charset is recorded
    // and checked where 8-bit text is written in that font.
    if (word === 'ansicpg' && param !== 1252) throw rtfError('unsupported character set');
    if (state.fonts) {
      if (word === 'f' && param !== null) definingFont = param;
      else if (word === 'fcharset' && param !== null) charsets.set(definingFont, param);
      else if (word === 'cpg' && param !== 1252) charsets.set(definingFont, -1);
    } else if ((word === 'fcharset' && param !== 0 && param !== 1) || (word === 'cpg' && param !== 1252)) {
      throw rtfError('unsupported character set');
    }
    if (state.ignore) continue;

    if (word === 'rtf') {
      if (wordAt !== 1 || tokens !== 2 || param !== 1) throw rtfError('invalid document header');
    } else if (word === 'uc') {
      if (param === null || param < 0 || param > 16) throw rtfError('invalid Unicode fallback length');
      state.uc = param;
    } else if (word === 'u') {
      if (param === null || param < -32768 || param > 65535) throw rtfError('invalid Unicode character');
      append(String.fromCharCode(param < 0 ? param + 65536 : param), false);
      skip = state.uc;
    } else if (word === 'v') {
      state.hidden = param !== 0;
    } else if (word === 'plain') {
      state.hidden = false;
      state.font = -1;
    } else if (RTF_SPECIAL.has(word)) {
      append(RTF_SPECIAL.get(word), false);
    } else if (word === 'deff') {
      if (param !== null) defaultFont = param;
    } else if (word === 'f') {
      state.font = param === null ? -1 : param;
    } else if (word !== 'ansicpg' && !RTF_FORMATTING.has(word)) {
      throw rtfError('unsupported control \\' + word);
    }
  }
  if (stack.length) throw rtfError('unbalanced groups');

  // Spaces before line breaks go first, so that the blank lines of a table's empty cells collapse too.
  const text = out.join('').replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
  if (/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text)) {
    throw rtfError('incomplete Unicode character');
  }
  if (new TextEncoder().encode(text).length > RTF_LIMITS.output) throw rtfError('text exceeds 2 MB');
  return text;
}
