-- What the sample game's first screen says; an update package replaces it.
return "Scripts as installed"
