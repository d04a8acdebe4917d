import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as normalise from '../../web/index/words/normalise.js';

// The module as a fresh page has it: no alternatives registered yet.
const load = () => {
  normalise.CANON_ALTS.clear();
  return normalise;
};

const THIRTEEN = '1234567890123';

// [written or heard token, forms, primary first]
const FORMS = [
  ['crème', ['creme']],
  ['café', ['cafe']],
  ['“Hello,”', ['hello']],
  ['—', []],
  ['...', []],
  ['"()"', []],
  ['Ωμέγα', []],
  ['naïve', ['naive']],
  ['Straße', ['strasse']],
  ['Æsop', ['aesop']],
  ['Łódź', ['lodz']],
  ['ﬁne', ['fine']],
  ["'tis", ['tis']],
  ["don't", ['donot']],
  ['don’t', ['donot']],
  ['dont', ['donot']],
  ["can't", ['cannot']],
  ["won't", ['willnot']],
  ["shan't", ['shallnot']],
  ["ain't", ['ainot']],
  ["you're", ['youare']],
  ["we've", ['wehave']],
  ["I'll", ['iwill']],
  ["I'm", ['iam']],
  ["I'd", ['iwould', 'ihad']],
  ['I’d', ['iwould', 'ihad']],
  ['‘I’d', ['iwould', 'ihad']],
  ['it’s', ['itis', 'ithas']],
  ["let's", ['letus']],
  ["it's", ['itis', 'ithas']],
  ["who's", ['whois', 'whohas']],
  ["why's", ['whyis', 'whyhas']],
  ["John's", ['johns']],
  ["rock'n'roll", ['rocknroll']],
  ["dogs'", ['dogs']],
  ['Dr.', ['doctor']],
  ['(etc.)', ['etcetera']],
  ['well-known', ['wellknown']],
  ['on/off', ['onoff']],
  ['R&D', ['randd']],
  ['A+', ['aplus']],
  ['\u0040home', ['athome']],
  ['home\u0040', ['home']],
  ['sıcak', ['sicak']],
  ['26', ['twentysix']],
  ['40', ['forty']],
  ['2026', ['twentytwentysix', 'twothousandtwentysix', 'twothousandandtwentysix']],
  ['2000', ['twothousand']],
  ['2005', ['twothousandfive', 'twentyohfive']],
  ['2100', ['twothousandonehundred', 'twentyonehundred']],
  ['1999', ['nineteenninetynine', 'onethousandninehundredninetynine', 'nineteenhundredninetynine',
    'nineteenhundredandninetynine']],
  ['1905', ['nineteenohfive', 'onethousandninehundredfive', 'nineteenhundredfive', 'nineteenhundredandfive']],
  ['1500', ['onethousandfivehundred', 'fifteenhundred']],
  ['1100', ['onethousandonehundred', 'elevenhundred']],
  ['999', ['ninehundredninetynine', 'ninehundredandninetynine']],
  ['1,000,000', ['onemillion']],
  ['1,000', ['onethousand', 'athousand']],
  ['100', ['onehundred', 'ahundred']],
  ['007', ['zerozeroseven']],
  ['0.5', ['zeropointfive', 'zeroandahalf']],
  ['2.5', ['twopointfive', 'twoandahalf']],
  ['3.14', ['threepointonefour']],
  ['2.50', ['twopointfivezero']],
  ['999999999999', ['ninehundredninetyninebillionninehundredninetyninemillionninehundredninetyninethousandninehundredninetynine']],
  [THIRTEEN, [THIRTEEN]],
  ['$1.50', ['onedollarfiftycents', 'onefifty', 'onedollarfifty', 'onedollarandfiftycents']],
  ['$9.99', ['ninedollarsninetyninecents', 'nineninetynine', 'ninedollarsninetynine', 'ninedollarsandninetyninecents']],
  ['$0.99', ['ninetyninecents', 'zeroninetynine']],
  ['$0.01', ['onecent', 'zeroone']],
  ['$1.5', ['onedollarfiftycents', 'onefifty', 'onedollarfifty', 'onedollarandfiftycents']],
  ['$2.00', ['twodollars', 'two']],
  ['$1.999', ['onedollar', 'one']],
  ['£1', ['onepound', 'one']],
  ['£2.05', ['twopoundsfivepence', 'twofive', 'twopoundsfive', 'twopoundsandfivepence']],
  ['$9', ['ninedollars', 'nine']],
  ['$2026', ['twentytwentysixdollars', 'twothousandtwentysixdollars', 'twothousandandtwentysixdollars',
    'twentytwentysix', 'twothousandtwentysix', 'twothousandandtwentysix']],
  ['€1,000', ['onethousandeuros', 'athousandeuros', 'onethousand', 'athousand']],
  ['¥500', ['fivehundredyen', 'fivehundred']],
  ['¥500.50', ['fivehundredyen', 'fivehundred']],
  ['$3m', ['threemilliondollars', 'threemillion']],
  ['$3M', ['threemilliondollars', 'threemillion']],
  ['$2.5bn', ['twopointfivebilliondollars', 'twopointfivebillion']],
  ['£40k', ['fortythousandpounds', 'fortythousand']],
  ['15%', ['fifteenpercent']],
  ['2.5%', ['twopointfivepercent', 'twoandahalfpercent']],
  ['20°C', ['twentydegrees']],
  ['451°F', ['fourhundredfiftyonedegrees', 'fourhundredandfiftyonedegrees']],
  ['1st', ['first']],
  ['2nd', ['second']],
  ['3rd', ['third']],
  ['5th', ['fifth']],
  ['8th', ['eighth']],
  ['9th', ['ninth']],
  ['11th', ['eleventh']],
  ['12th', ['twelfth']],
  ['20th', ['twentieth']],
  ['21st', ['twentyfirst']],
  ['100th', ['onehundredth']],
  ['1990s', ['nineteennineties', 'onethousandninehundrednineties']],
  ["'90s", ['nineties']],
  ['1900s', ['onethousandninehundreds', 'nineteenhundreds']],
  ['3:00pm', ['threepm', 'threeoclockpm']],
  ['3:30', ['threethirty']],
  ['10:05', ['tenohfive']],
  ['COVID-19', ['covidnineteen']],
  ['2019-2020', ['twentynineteentwentytwenty']],
  ['24/7', ['twentyfourseven']],
  ['H5N1', ['hfivenone']],
  ['5pm', ['fivepm']],
  ['4K', ['fourk']],
  [`x${THIRTEEN}`, [`x${THIRTEEN}`]],
  ['10,000-strong', ['tenthousandstrong']],
  ['1,2,3', ['onetwothree']],
];

test('canonForms gives the spoken forms of written and heard tokens', () => {
  const { canonForms } = load();
  for (const [w, forms] of FORMS) assert.deepEqual(canonForms(w), forms, JSON.stringify(w));
});

test('norm is the primary form, or the empty text for a token that is no word', () => {
  const { norm } = load();
  for (const [w, forms] of FORMS) assert.equal(norm(w), forms[0] || '', JSON.stringify(w));
  assert.equal(norm(null), '');
  assert.equal(norm(undefined), '');
  assert.equal(norm(26), 'twentysix');
  assert.equal(norm('constructor'), 'constructor');
});

test('every form is a canonical token: a-z and digits only, digits only in runs over 12 digits', () => {
  const { canonForms } = load();
  for (const [w] of FORMS) {
    for (const f of canonForms(w)) {
      assert.match(f, /^[a-z0-9]+$/, w);
      for (const run of f.match(/\d+/g) || []) assert.ok(run.length > 12, `${w}: ${f}`);
    }
  }
});

test('alternatives are registered under the primary, whichever side normalised first', () => {
  const heard = load();
  assert.deepEqual(heard.canonAlts('twentytwentysix'), []);
  heard.canonForms('2026'); // heard as digits
  const heardAlts = heard.canonAlts('twentytwentysix');
  assert.deepEqual(heardAlts, ['twothousandtwentysix', 'twothousandandtwentysix']);
  const written = load();
  assert.deepEqual(written.canonAlts('twentytwentysix'), [], 'a fresh page has none');
  written.canonForms('(2026).');
  assert.deepEqual(written.canonAlts('twentytwentysix'), heardAlts);
  written.canonForms("I'd");
  assert.deepEqual(written.canonAlts('iwould'), ['ihad']);
  assert.deepEqual(written.canonAlts('hello'), []);
  written.canonForms('hello');
  assert.equal(written.CANON_ALTS.has('hello'), false, 'single forms register nothing');
});

test('numberReadings: readings of integer and fraction digits, none beyond 12 digits', () => {
  const { numberReadings } = load();
  const cases = [
    [['2026'], ['twentytwentysix', 'twothousandtwentysix', 'twothousandandtwentysix']],
    [['1,234'], ['twelvethirtyfour', 'onethousandtwohundredthirtyfour']],
    [['2', '5'], ['twopointfive', 'twoandahalf']],
    [['2', '50'], ['twopointfivezero']],
    [['1000'], ['onethousand', 'athousand']],
    [['2009'], ['twothousandnine', 'twentyohnine']],
    [['2010'], ['twentyten', 'twothousandten', 'twothousandandten']],
    [['2099'], ['twentyninetynine', 'twothousandninetynine', 'twothousandandninetynine']],
    [['1200'], ['onethousandtwohundred', 'twelvehundred']],
    [['9900'], ['ninethousandninehundred', 'ninetyninehundred']],
    [['10000'], ['tenthousand']],
    [['12300'], ['twelvethousandthreehundred']],
    [['101'], ['onehundredone', 'onehundredandone']],
    [['1000000000'], ['onebillion']],
    [['00'], ['zerozero']],
    [['0'], ['zero']],
    [['123456789012'], ['onehundredtwentythreebillionfourhundredfiftysixmillionsevenhundredeightyninethousandtwelve']],
  ];
  for (const [args, want] of cases) assert.deepEqual(numberReadings(...args), want, args.join('.'));
  assert.equal(numberReadings(THIRTEEN), null);
  assert.equal(numberReadings(''), null);
  assert.equal(numberReadings(',', '5'), null);
});

test('internal readings: cardinal, two-digit, ordinal, year and digit by digit', () => {
  const { numWords, numWord, ordWords, yearWords, digitWords } = load();
  assert.equal(numWord(21), 'twentyone');
  assert.equal(numWord(40), 'forty');
  assert.equal(numWords(999), 'ninehundredninetynine');
  assert.equal(numWords(2026), 'twothousandtwentysix');
  assert.equal(numWords(1000000), 'onemillion');
  assert.equal(numWords(1001001), 'onemilliononethousandone');
  assert.equal(ordWords(21), 'twentyfirst');
  assert.equal(ordWords(12), 'twelfth');
  assert.equal(ordWords(20), 'twentieth');
  assert.equal(ordWords(11), 'eleventh');
  assert.equal(ordWords(100), 'onehundredth');
  assert.equal(ordWords(1000000), 'onemillionth');
  assert.equal(yearWords(2005), 'twothousandfive');
  assert.equal(yearWords(2000), 'twothousand');
  assert.equal(yearWords(1999), 'nineteenninetynine');
  assert.equal(yearWords(1905), 'nineteenohfive');
  assert.equal(yearWords(2026), 'twentytwentysix');
  assert.equal(digitWords('07'), 'zeroseven');
});

test('numericForms: a shape whose number has no reading makes the token non-numeric', () => {
  const { numericForms, canonForms } = load();
  assert.equal(numericForms('$' + THIRTEEN), null);
  assert.equal(numericForms(THIRTEEN + '%'), null);
  assert.equal(numericForms('hello'), null);
  assert.deepEqual(canonForms(THIRTEEN + '%'), [THIRTEEN + 'percent']);
  assert.deepEqual(canonForms('1234567890123th'), ['1234567890123th']);
});

test('the alias table has exactly its 26 entries and replaces whole tokens only', () => {
  const { ALIAS, norm } = load();
  assert.equal(ALIAS.size, 26);
  assert.equal(norm('St.'), 'saint');
  assert.equal(norm('stop'), 'stop');
  assert.equal(norm('Mr'), 'mister');
  assert.equal(norm('MRS.'), 'missus');
  assert.equal(norm('vs'), 'versus');
});
