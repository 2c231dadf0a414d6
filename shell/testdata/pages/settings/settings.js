document.title = 'settings';
