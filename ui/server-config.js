// Auto-managed configuration for multi-platform client
window.__QM_DEFAULT_SERVER_URL__ = "https://gateway.moonharbor.example";
window.__QM_FALLBACK_SERVER_URLS__ = ["https://backup.moonharbor.example"];
window.__QM_BRAND_NAME__ = "Moonharbor";
window.__QM_CLIENT_VERSION__ = "1.1.3";
