window.toast = 'é';
