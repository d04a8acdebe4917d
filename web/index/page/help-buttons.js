// Help marks ("?" buttons of class q with a help text): a click shows or hides the help, leaving
// hides it, and Escape hides it until the pointer comes back (that Escape does nothing else).

export function helpMark(node) {
  return node && node.closest ? node.closest('.q[data-help]') : null;
}

// Whether a help mark shows its help now (Escape then hides it and goes no further).
export function helpShown(q) {
  if (!q || q.classList.contains('help-dismissed')) return false;
  return q.classList.contains('help-open') || q.matches(':hover') || q.matches(':focus-visible');
}

function wireHelpMarks() {
  document.addEventListener('click', (e) => {
    const q = helpMark(e.target);
    if (!q) return;
    q.classList.remove('help-dismissed');
    q.classList.toggle('help-open');
  });
  document.addEventListener('focusout', (e) => {
    const q = helpMark(e.target);
    if (q) q.classList.remove('help-open');
  });
  document.addEventListener('keydown', (e) => {
    const q = e.key === 'Escape' ? helpMark(e.target) : null;
    if (!q) return;
    if (helpShown(q)) e.preventDefault();
    q.classList.remove('help-open');
    q.classList.add('help-dismissed');
  });
  document.addEventListener('pointerover', (e) => {
    const q = helpMark(e.target);
    if (q && !q.contains(e.relatedTarget)) q.classList.remove('help-dismissed');
  });
}

wireHelpMarks();
