// Placeholder for a framework folder that has no compiled sources.
