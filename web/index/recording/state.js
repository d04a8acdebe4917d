// ---- Recording state ----

// Generation of the record studio's open request: a newer request makes an older one stale.
let recordStudioRequest = 0;
