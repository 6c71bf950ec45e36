// Placeholder so a folder without sources of one kind still builds a library.
