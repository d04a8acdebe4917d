// The prompter window's page: shows the reader mirrored from the workspace while it is popped out.
const stage = document.getElementById('stage');
