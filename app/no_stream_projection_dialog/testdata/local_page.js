var vdxLocalPage = "loaded";
